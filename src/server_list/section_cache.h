#pragma once

#include "server_list/server_list_order.h"

#include <functional>
#include <vector>

// The sections of the latest rebuild, each with its profiles already in sort order. Most
// rebuilds follow a health result that changes neither the profiles, the search nor the sort,
// so searching and sorting are skipped unless one of those changed; the "Latency" order
// depends on the results themselves and is always sorted afresh.
class SectionCache {
public:
    using Order = std::function<ConnectionList(const ConnectionList&)>;

    const std::vector<Section>& sections(const ConnectionList& connections, const QString& needle,
                                         const QString& sort_choice, const Order& order);

private:
    // What searching and sorting read of one profile; records can change in place.
    struct Fields {
        const Connection* record = nullptr;
        QString name, host, group, protocol, username, notes, last_used;
        bool favorite = false;
    };
    static Fields fields_of(const Connection& profile);
    static bool same(const Fields& fields, const Connection& profile);
    bool still_valid(const ConnectionList& connections, const QString& needle,
                     const QString& sort_choice) const;

    bool valid_ = false;
    QString needle_;
    QString sort_choice_;
    std::vector<Fields> fields_;
    std::vector<Section> sections_;
};

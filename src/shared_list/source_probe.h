#pragma once

#include <QObject>
#include <QString>

#include <memory>

class PgClient;
struct PgReply;

// The source dialog's Test: connects to a database address, reads the server's version, whether
// the shared list's tables exist, how many servers they hold and whether this role may change
// them, and says so in one text. Answers once per start through done; never waits.
class SourceProbe : public QObject {
    Q_OBJECT
public:
    explicit SourceProbe(QObject* parent = nullptr);
    ~SourceProbe() override;

    // A probe already running is dropped.
    void start(const QString& url, const QString& password);

signals:
    void done(bool reached, const QString& text);

private:
    void opened();
    void read_server(const PgReply& reply);
    void read_list(const PgReply& reply);
    void finish(bool reached, const QString& text);

    std::unique_ptr<PgClient> client_;
    QString label_;
    QString server_;
};

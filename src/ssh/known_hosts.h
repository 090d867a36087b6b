#pragma once

#include "ssh/host_key.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

// The product's own store: the file "known_hosts" in the data folder.
QString known_hosts_path();

// The name a server's keys are stored under: "[host]:port", or the host alone on port 22. The
// host is taken as given: no change of case, no name resolution.
QString known_hosts_entry_name(const QString& host, int port);

// A host-key store in the OpenSSH known_hosts format. Entries are looked up by exact name;
// lines this store never writes itself (comments, markers, hashed names, patterns, lines it
// cannot parse) are kept and written back unchanged, in their place.
class KnownHosts {
public:
    // Reads the file; a missing or unreadable file fails.
    static KnownHosts load(const QString& path);
    static KnownHosts from_bytes(const QByteArray& bytes);

    // The keys stored under `name`, by key type name; the first line of a type counts.
    std::map<QString, HostKey> lookup(const QString& name) const;
    // Holds a new entry for the next save.
    void add(const QString& name, const HostKey& key);
    // Takes `name` out of every line for the next save, so that its keys are trusted no more:
    // a line of that name alone goes, a line that also names other hosts keeps them. Gives the
    // number of lines that named it.
    int forget(const QString& name);
    // Every line, old and added, each ended by a line feed.
    QByteArray to_bytes() const;
    // Replaces the file through a temporary, so a failed write never leaves half a file.
    void save(const QString& path) const;

private:
    struct Line {
        QByteArray text;
        std::vector<QString> names;
        HostKey key;
    };
    static Line parse_line(const QByteArray& text);

    std::vector<Line> lines_;
};

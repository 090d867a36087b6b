#pragma once

#include "ssh/host_key.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// The user's own OpenSSH known_hosts file: ~/.ssh/known_hosts (%USERPROFILE%\.ssh on Windows).
QString openssh_known_hosts_path();

// OpenSSH's known_hosts as a second source of trust, read and never written: plain and hashed
// ("|1|salt|hash") names, patterns with "*", "?" and "!", "[host]:port" names, and the @revoked
// marker. @cert-authority lines are left aside: a certificate is never how a key is trusted here.
class OpensshKnownHosts {
public:
    // A file that is absent or cannot be read holds nothing.
    static OpensshKnownHosts load(const QString& path);
    static OpensshKnownHosts from_bytes(const QByteArray& bytes);

    // The keys the file trusts for a server, by key type; the first line of a type counts.
    std::map<QString, HostKey> trusted(const QString& host, int port) const;
    // True when an @revoked line that applies to the server names the key.
    bool revoked(const QString& host, int port, const HostKey& key) const;
    bool empty() const { return lines_.empty(); }

private:
    struct Line {
        QStringList patterns;
        // Base64 salt and hash of a hashed name; empty for patterns.
        QByteArray salt;
        QByteArray hash;
        bool revoked = false;
        HostKey key;
    };
    static bool parse_line(const QByteArray& text, Line& line);
    static bool applies(const Line& line, const QString& name);

    std::vector<Line> lines_;
};

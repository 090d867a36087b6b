#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The product's own store of trusted Remote Desktop certificates: the file "rdp_certificates"
// in the data folder.
QString rdp_certificates_path();

// The name a server's certificate is stored under: "[host]:port", the host taken as given.
QString rdp_certificate_entry_name(const QString& host, int port);

// One line per server: its entry name, a blank and the SHA-256 fingerprint it was trusted with.
// Lines this store cannot read are kept and written back unchanged, in their place.
class RdpKnownCertificates {
public:
    // Reads the file; a missing or unreadable file fails.
    static RdpKnownCertificates load(const QString& path);
    static RdpKnownCertificates from_bytes(const QByteArray& bytes);

    // The fingerprint stored under `name`; the first line of a name counts.
    std::optional<QString> lookup(const QString& name) const;
    // Holds a new entry for the next save.
    void add(const QString& name, const QString& fingerprint);
    // Holds `fingerprint` for `name` for the next save: in the first line of that name, which
    // then reads as the new entry alone, or as a new entry where there is none.
    void pin(const QString& name, const QString& fingerprint);
    // Takes every line of `name` out for the next save; gives how many there were.
    int forget(const QString& name);
    // Every line, old and added, each ended by a line feed.
    QByteArray to_bytes() const;
    // Replaces the file through a temporary, so a failed write never leaves half a file.
    void save(const QString& path) const;

private:
    struct Line {
        QByteArray text;
        QString name;
        QString fingerprint;
    };
    static Line parse_line(const QByteArray& text);

    std::vector<Line> lines_;
};

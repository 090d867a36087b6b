#pragma once

#include <QString>

#include <vector>

class QTextDocument;

// Where a text occurs in a terminal's document: the rows of the history and of the screen as they
// are drawn. The document's text is read once and kept until the document changes, so typing in
// the find field costs one pass over the text per keystroke and nothing more.
class TerminalFind {
public:
    explicit TerminalFind(const QTextDocument* document) : document_(document) {}

    // Looks for needle anew; an empty needle finds nothing.
    void search(const QString& needle, Qt::CaseSensitivity sensitivity);
    // The document changed: its text is read again at the next search.
    void forget_text() { text_valid_ = false; }

    // Document positions where a match starts, in ascending order.
    const std::vector<int>& starts() const { return starts_; }
    int length() const { return length_; }
    int count() const { return static_cast<int>(starts_.size()); }
    // The first match that starts at or after position, or -1.
    int first_from(int position) const;
    // The last match that starts at or before position, or -1.
    int last_until(int position) const;

private:
    const QTextDocument* document_;
    QString text_;
    bool text_valid_ = false;
    std::vector<int> starts_;
    int length_ = 0;
};

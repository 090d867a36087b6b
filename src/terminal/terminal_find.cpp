#include "terminal/terminal_find.h"

#include <QTextDocument>

#include <algorithm>

void TerminalFind::search(const QString& needle, Qt::CaseSensitivity sensitivity)
{
    starts_.clear();
    length_ = needle.size();
    if (needle.isEmpty())
        return;
    if (!text_valid_) {
        // Positions in the plain text are the document's: each block ends in one separator.
        text_ = document_->toPlainText();
        text_valid_ = true;
    }
    // Matches do not overlap, as a reader counts them: "aa" occurs twice in "aaaa".
    for (int at = text_.indexOf(needle, 0, sensitivity); at >= 0;
         at = text_.indexOf(needle, at + length_, sensitivity))
        starts_.push_back(at);
}

int TerminalFind::first_from(int position) const
{
    const auto found = std::lower_bound(starts_.begin(), starts_.end(), position);
    return found == starts_.end() ? -1 : static_cast<int>(found - starts_.begin());
}

int TerminalFind::last_until(int position) const
{
    const auto found = std::upper_bound(starts_.begin(), starts_.end(), position);
    return static_cast<int>(found - starts_.begin()) - 1;
}

/*
 * Packs grid rows into compact byte buffers for the scrollback history and keeps the newest of
 * them in a ring. store makes two passes over a row: the first trims trailing blank cells, counts
 * runs of equal look and notes whether any character is above U+00FF; the second writes one Run
 * header per run into bytes_, followed by the characters at one or four bytes each. load reverses
 * this, reading each run's end from the start of the next. HistoryRing uses rows_ as a circular
 * buffer in which first_ is the oldest slot and count_ the number of rows held; it grows up to
 * limit_ and then overwrites the oldest slot.
 */
#include "terminal/compact_row.h"

#include "terminal/grid_cell.h"

#include <algorithm>
#include <cstring>

namespace {

bool same_look(const GridCell& a, const GridCell& b)
{
    return a.fg == b.fg && a.bg == b.bg && a.attrs == b.attrs;
}

}  // namespace

void CompactRow::store(const GridRow& row, bool flip)
{
    const uint16_t flip_bits = flip ? grid::REVERSE : 0;
    int length = std::min<int>(row.used, static_cast<int>(row.cells.size()));
    if (flip)
        length = static_cast<int>(row.cells.size());
    while (length > 0 && grid::is_blank(row.cells[length - 1], flip))
        --length;
    length_ = static_cast<uint16_t>(length);
    wrapped_ = row.wrapped;
    version_ = row.version;
    wide_chars_ = false;
    int runs = 0;
    for (int col = 0; col < length; ++col) {
        const GridCell& cell = row.cells[col];
        wide_chars_ = wide_chars_ || cell.ch > 0xFF;
        // Two cells with equal colours and attributes share one run. Example: "aab" where only "b"
        // differs gives 2 runs, so 2 * sizeof(Run) + 3 bytes when every character is narrow.
        if (col == 0 || !same_look(cell, row.cells[col - 1]))
            ++runs;
    }
    runs_ = static_cast<uint16_t>(runs);
    const size_t char_size = wide_chars_ ? sizeof(char32_t) : 1;
    const size_t size = runs * sizeof(Run) + length * char_size;
    // A slot is written again and again: its bytes are reused unless they are far too many.
    if (bytes_.capacity() > 2 * size + 64)
        std::vector<uint8_t>().swap(bytes_);
    bytes_.resize(size);
    uint8_t* run_bytes = bytes_.data();
    uint8_t* chars = run_bytes + runs * sizeof(Run);
    for (int col = 0; col < length; ++col) {
        const GridCell& cell = row.cells[col];
        if (col == 0 || !same_look(cell, row.cells[col - 1])) {
            // The reverse bit is stored already turned over, so load has nothing to undo.
            const Run run{static_cast<uint16_t>(col), static_cast<uint16_t>(cell.attrs ^ flip_bits), cell.fg,
                          cell.bg};
            // memcpy is used because a header's bytes inside the byte vector need not be aligned
            // for Run.
            std::memcpy(run_bytes, &run, sizeof(Run));
            run_bytes += sizeof(Run);
        }
        if (wide_chars_)
            std::memcpy(chars + col * sizeof(char32_t), &cell.ch, sizeof(char32_t));
        else
            chars[col] = static_cast<uint8_t>(cell.ch);
    }
}

void CompactRow::load(GridRow& row, int columns) const
{
    row.version = version_;
    row.wrapped = wrapped_;
    row.used = length_;
    // The cells after length_ keep their default value, and the width is never less than length_,
    // so no stored cell is dropped.
    row.cells.assign(static_cast<size_t>(std::max<int>(columns, length_)), GridCell());
    const uint8_t* run_bytes = bytes_.data();
    const uint8_t* chars = run_bytes + runs_ * sizeof(Run);
    Run next;
    if (runs_ > 0)
        std::memcpy(&next, run_bytes, sizeof(Run));
    for (int r = 0; r < runs_; ++r) {
        const Run run = next;
        // The next header is read ahead because its start is where the current run ends.
        if (r + 1 < runs_)
            std::memcpy(&next, run_bytes + (r + 1) * sizeof(Run), sizeof(Run));
        const int end = r + 1 < runs_ ? next.start : length_;
        for (int col = run.start; col < end; ++col) {
            GridCell& cell = row.cells[col];
            if (wide_chars_)
                std::memcpy(&cell.ch, chars + col * sizeof(char32_t), sizeof(char32_t));
            else
                cell.ch = chars[col];
            cell.fg = run.fg;
            cell.bg = run.bg;
            cell.attrs = run.attrs;
        }
    }
}

void HistoryRing::push(const GridRow& row, bool flip)
{
    if (limit_ == 0)
        return;
    // A slot freed by pop_newest is written again in place.
    if (count_ < rows_.size()) {
        rows_[(first_ + count_) % rows_.size()].store(row, flip);
        ++count_;
        return;
    }
    if (rows_.size() < limit_) {
        // Rotating moves the oldest row to index 0, so the appended slot becomes the newest and
        // the ring order holds.
        if (first_ != 0) {
            std::rotate(rows_.begin(), rows_.begin() + static_cast<long>(first_), rows_.end());
            first_ = 0;
        }
        rows_.emplace_back();
        rows_.back().store(row, flip);
        ++count_;
        return;
    }
    // At the limit, the oldest row is overwritten and count_ stays the same.
    rows_[first_].store(row, flip);
    first_ = (first_ + 1) % rows_.size();
}

void HistoryRing::pop_newest(GridRow& row, int columns)
{
    if (count_ == 0)
        return;
    rows_[(first_ + count_ - 1) % rows_.size()].load(row, columns);
    --count_;
}

void HistoryRing::set_limit(int limit)
{
    const size_t wanted = static_cast<size_t>(std::max(0, limit));
    const size_t kept = std::min(count_, wanted);
    std::vector<CompactRow> rows;
    rows.reserve(kept);
    // Keeps the newest rows, oldest first. Example: count_ 5 and limit 3 keep ring positions 2 to
    // 4.
    for (size_t i = count_ - kept; i < count_; ++i)
        rows.push_back(std::move(rows_[(first_ + i) % rows_.size()]));
    rows_ = std::move(rows);
    first_ = 0;
    count_ = kept;
    limit_ = wanted;
}

void HistoryRing::clear()
{
    rows_.clear();
    rows_.shrink_to_fit();
    first_ = 0;
    count_ = 0;
}

size_t HistoryRing::heap_bytes() const
{
    size_t bytes = rows_.capacity() * sizeof(CompactRow);
    for (const CompactRow& row : rows_)
        bytes += row.heap_bytes();
    return bytes;
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GridCell;
struct GridRow;

// A row of the history in as few bytes as it can take: the cells up to the last one that shows
// anything, their characters one byte each while all are below U+0100 (four otherwise), and their
// colours and attributes once per run of equal cells. A full history of 100,000 rows of 200
// columns of text so stays within tens of megabytes instead of the 320 MB of plain cells.
class CompactRow {
public:
    // The row as it left the screen; `flip` turns its reverse attribute over (screen-wide
    // reverse video that the history keeps as it looked).
    void store(const GridRow& row, bool flip);
    // The cells, padded with blank cells to at least `columns`.
    void load(GridRow& row, int columns) const;

    uint64_t version() const { return version_; }
    bool wrapped() const { return wrapped_; }
    // Cells stored; every cell after them is blank.
    int length() const { return length_; }
    // The bytes this row holds on the heap.
    size_t heap_bytes() const { return bytes_.capacity(); }

private:
    struct Run {
        uint16_t start;
        uint16_t attrs;
        uint32_t fg;
        uint32_t bg;
    };

    uint64_t version_ = 0;
    uint16_t length_ = 0;
    uint16_t runs_ = 0;
    bool wide_chars_ = false;
    bool wrapped_ = false;
    // The runs, then the characters; reused when the history slot is written again.
    std::vector<uint8_t> bytes_;
};

// The history: a ring of compact rows that keeps the newest `limit` of them, oldest first, so
// that a row entering it costs the same however long it is.
class HistoryRing {
public:
    explicit HistoryRing(int limit) : limit_(limit < 0 ? 0 : limit) {}

    int size() const { return static_cast<int>(count_); }
    int limit() const { return static_cast<int>(limit_); }
    const CompactRow& at(int i) const { return rows_[(first_ + static_cast<size_t>(i)) % rows_.size()]; }
    // Takes a copy of the row; the oldest one goes when the ring is full.
    void push(const GridRow& row, bool flip);
    // Takes the newest row out into `row`, `columns` wide.
    void pop_newest(GridRow& row, int columns);
    // Keeps the newest `limit` rows from now on.
    void set_limit(int limit);
    void clear();
    size_t heap_bytes() const;

private:
    std::vector<CompactRow> rows_;
    size_t first_ = 0;
    size_t count_ = 0;
    size_t limit_;
};

/*
 * Keeps a QTextDocument in step with a terminal's grid, one block per drawn row, by comparing each
 * frame's wanted rows with the blocks already written. render() builds wanted_ from the grid's row
 * versions and the cursor, finds the run of old blocks at the start that scrolled away and the
 * matching prefix and suffix, then either rewrites everything or replaces, inserts and removes
 * only the middle blocks. Rows are drawn into runs whose 64-bit keys map to cached char formats
 * made by the caller's FormatMaker. Every block also carries a block char format, kept by
 * fix_block_formats() equal to the key written just before it.
 */
#include "terminal/terminal_document.h"

#include "terminal/vterm_screen.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// Equal to Block's default cursor, so a block made without a cursor state already means "no cursor
// here".
constexpr int NO_CURSOR = -1;
// The format the document gives its first block before anything is written.
constexpr uint64_t INITIAL_KEY = ~uint64_t(0);
// Key layout: fg in bits 0-25, bg in bits 26-51, attributes from bit 52, cursor flag at bit 57;
// format() decodes with the same shifts and 26-bit masks.
constexpr int BG_SHIFT = 26;
constexpr int ATTRS_SHIFT = 52;
constexpr int CURSOR_SHIFT = 57;

// Only the attributes in grid::SHOWN enter the key, so cells differing in other attributes share
// one run; flip toggles REVERSE first.
uint64_t run_key(const GridCell& cell, bool flip, bool cursor)
{
    const uint64_t attrs = (cell.attrs ^ (flip ? grid::REVERSE : 0)) & grid::SHOWN;
    return uint64_t(cell.fg) | (uint64_t(cell.bg) << BG_SHIFT) | (attrs << ATTRS_SHIFT)
        | (uint64_t(cursor ? 1 : 0) << CURSOR_SHIFT);
}

// A hidden cursor maps to -2 - x (x 0 gives -2, x 5 gives -7), so it never equals NO_CURSOR or a
// visible column, and hiding or showing the cursor makes the row differ.
int cursor_state(const TerminalCursor& cursor)
{
    return cursor.hidden ? -2 - cursor.x : cursor.x;
}

}  // namespace

// Grid indices: rows below history are history, total is history plus screen lines, first is the
// oldest index drawn and cursor_index the cursor's row.
struct TerminalDocument::Frame {
    const ScreenGrid& grid;
    TerminalCursor cursor;
    int history;
    int total;
    int first;
    int cursor_index;
};

// block_format_ is read before any edit, so every block inserted later copies the first block's
// format.
TerminalDocument::TerminalDocument(QTextDocument* document, FormatMaker make_format, int max_blocks)
    : document_(document), make_format_(make_format), max_blocks_(max_blocks),
      block_format_(document->firstBlock().blockFormat())
{
    // The document starts as one empty block that shows no row yet.
    Block empty;
    empty.row = std::make_shared<const Row>();
    empty.block_key = INITIAL_KEY;
    blocks_.push_back(empty);
}

// wanted_ is built before comparing, so it is the reference for this frame.
void TerminalDocument::render(const VtermScreen& screen)
{
    const ScreenGrid& grid = screen.grid();
    const TerminalCursor cursor = screen.cursor();
    const int history = grid.history_size();
    const int total = history + grid.lines();
    const Frame frame{grid, cursor, history, total, std::max(0, total - max_blocks_),
                      history + cursor.y};
    collect_wanted(frame);

    // The rows that scrolled out of the document's reach are at its start: find where the rows
    // still wanted begin.
    const int count = static_cast<int>(blocks_.size());
    // shift counts the old blocks before the first wanted row, i.e. rows that scrolled beyond
    // max_blocks.
    int shift = 0;
    if (!blocks_[0].same_row(wanted_[0])) {
        while (shift < count && !blocks_[shift].same_row(wanted_[0]))
            ++shift;
        // When the first wanted row is nowhere among the blocks, nothing is taken as scrolled away
        // and the prefix is simply zero.
        if (shift == count)
            shift = 0;
    }
    const int kept = count - shift;
    const int wanted = static_cast<int>(wanted_.size());
    int prefix = 0;
    while (prefix < std::min(kept, wanted) && blocks_[shift + prefix].same_row(wanted_[prefix]))
        ++prefix;
    int suffix = 0;
    // The suffix stops where the prefix ends, so no block is counted in both.
    while (suffix < std::min(kept, wanted) - prefix
           && blocks_[count - 1 - suffix].same_row(wanted_[wanted - 1 - suffix]))
        ++suffix;

    // dropped is the scrolled-away blocks plus the old middle: with 1000 blocks, shift 300 gives
    // dropped 300 > 250 and a full rewrite.
    const int dropped = shift + (kept - prefix - suffix);
    if (dropped > count / 4)
        rewrite_all(frame, shift, prefix);
    else
        update_changed(frame, shift, prefix, suffix);
    // Run after both paths, which only set block keys locally, to bring the document's block
    // formats in line.
    fix_block_formats(key_before(frame));
}

void TerminalDocument::collect_wanted(const Frame& frame)
{
    wanted_.clear();
    wanted_.reserve(static_cast<size_t>(frame.total - frame.first));
    const int cursor = cursor_state(frame.cursor);
    for (int index = frame.first; index < frame.total; ++index) {
        Block block;
        block.version = frame.grid.row(index).version;
        block.cursor = index == frame.cursor_index ? cursor : NO_CURSOR;
        wanted_.push_back(block);
    }
}

// cursor_state is the row's Block cursor value; the row reaches the cursor's column even when the
// cursor is hidden.
TerminalDocument::RowPtr TerminalDocument::draw_row(const Frame& frame, int index,
                                                     int cursor_state) const
{
    const GridRow& source = frame.grid.row(index);
    // Reverse video applies to screen rows only, never to history.
    const bool flip = index >= frame.history && frame.grid.reverse_video();
    const bool cursor_row = cursor_state != NO_CURSOR;
    int last = ScreenGrid::last_used(source, flip);
    if (cursor_row)
        last = std::max(last, frame.cursor.x);

    auto row = std::make_shared<Row>();
    const GridCell blank;
    const int size = static_cast<int>(source.cells.size());
    uint64_t key = 0;
    QString text;
    for (int col = 0; col <= last; ++col) {
        const bool inside = col < size;
        // Columns past the row's stored cells draw as a default GridCell, which is never flipped.
        const GridCell& cell = inside ? source.cells[col] : blank;
        const bool drawn_as_cursor = cursor_row && !frame.cursor.hidden && col == frame.cursor.x;
        const uint64_t cell_key = run_key(cell, flip && inside, drawn_as_cursor);
        // A change of key closes the pending text; text that showed nothing is never pushed, so an
        // empty run cannot sit between two equal keys.
        if (col == 0 || cell_key != key) {
            if (!text.isEmpty()) {
                // A run that showed nothing may have split two runs of one format: join them.
                if (!row->empty() && row->back().key == key)
                    row->back().text += text;
                else
                    row->push_back(Run{key, text});
            }
            text.clear();
            key = cell_key;
        }
        // append_text may add nothing for a cell, which is why runs can stay empty.
        frame.grid.append_text(text, cell);
    }
    if (!text.isEmpty()) {
        if (!row->empty() && row->back().key == key)
            row->back().text += text;
        else
            row->push_back(Run{key, text});
    }
    return row;
}

uint64_t TerminalDocument::key_before(const Frame& frame) const
{
    // A block carries the format of the last text written before it, also across rows that
    // scrolled out of the document's reach: the history rows before the first one drawn.
    for (int index = frame.first - 1; index >= 0; --index) {
        const GridRow& row = frame.grid.row(index);
        const int last = ScreenGrid::last_used(row, false);
        // The key is taken without flip or cursor, as history rows are drawn.
        if (last >= 0)
            return run_key(row.cells[last], false, false);
    }
    return INITIAL_KEY;
}

// Used when many blocks would be dropped; rows in the prefix are reused since their version and
// cursor matched.
void TerminalDocument::rewrite_all(const Frame& frame, int shift, int prefix)
{
    // The first block's key is kept only provisionally; fix_block_formats sets the right one
    // afterwards.
    const uint64_t first_key = blocks_.front().block_key;
    QTextCursor cursor(document_);
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    // Removing all text leaves the document's one empty block, which the first row is written into
    // without a new separator.
    cursor.removeSelectedText();
    // The rows already drawn that are still wanted need not be drawn again.
    std::vector<Block> old;
    old.swap(blocks_);
    for (size_t i = 0; i < wanted_.size(); ++i) {
        Block block = wanted_[i];
        const int index = static_cast<int>(i);
        block.row = index < prefix ? old[shift + index].row
                                   : draw_row(frame, frame.first + index, block.cursor);
        if (i == 0) {
            block.block_key = first_key;
        } else {
            // Each new separator carries the key of the last text written, matching the rule
            // fix_block_formats keeps.
            block.block_key = key_after(blocks_.back());
            cursor.insertBlock(block_format_, format(block.block_key));
        }
        insert_row(cursor, *block.row);
        blocks_.push_back(block);
    }
    cursor.endEditBlock();
}

// Removes the scrolled-away blocks, redraws as many middle blocks in place as both sides share,
// then inserts or removes the difference.
void TerminalDocument::update_changed(const Frame& frame, int shift, int prefix, int suffix)
{
    if (shift > 0)
        remove_blocks(0, shift);
    // Measured after the shift was removed, so blocks_ and wanted_ index the same rows here.
    const int old_middle = static_cast<int>(blocks_.size()) - prefix - suffix;
    const int new_middle = static_cast<int>(wanted_.size()) - prefix - suffix;
    const int replaced = std::min(old_middle, new_middle);
    // Prefix and suffix already cover every row: nothing to draw.
    if (old_middle == 0 && new_middle == 0)
        return;
    QTextCursor cursor(document_);
    cursor.beginEditBlock();
    for (int i = prefix; i < prefix + replaced; ++i) {
        Block& block = blocks_[i];
        block.version = wanted_[i].version;
        block.cursor = wanted_[i].cursor;
        block.row = draw_row(frame, frame.first + i, block.cursor);
        replace_block(i, block.row);
    }
    if (new_middle > old_middle)
        insert_blocks(prefix + replaced, frame, prefix + replaced, new_middle - old_middle);
    else if (old_middle > new_middle)
        remove_blocks(prefix + replaced, old_middle - new_middle);
    cursor.endEditBlock();
}

// Keeps blocks_ index-aligned with the document's blocks; a count of zero or less does nothing.
void TerminalDocument::remove_blocks(int first, int count)
{
    if (count <= 0)
        return;
    const int total = static_cast<int>(blocks_.size());
    QTextCursor cursor(document_);
    // With a block after, the selection runs up to that block's start; the merged block keeps the
    // first removed block's format, so its recorded key moves to it.
    if (first + count < total) {
        // The block after the removed ones takes over the format the first removed one carried.
        cursor.setPosition(document_->findBlockByNumber(first).position());
        cursor.setPosition(document_->findBlockByNumber(first + count).position(),
                           QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        const uint64_t carried = blocks_[first].block_key;
        blocks_.erase(blocks_.begin() + first, blocks_.begin() + first + count);
        blocks_[first].block_key = carried;
    } else {
        // At the end there is no following block, so the selection starts on the separator ending
        // the previous block and that separator goes too.
        cursor.setPosition(document_->findBlockByNumber(first).position() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        blocks_.erase(blocks_.begin() + first, blocks_.end());
    }
}

void TerminalDocument::replace_block(int index, const RowPtr& row)
{
    const QTextBlock block = document_->findBlockByNumber(index);
    QTextCursor cursor(document_);
    cursor.setPosition(block.position());
    // Block length counts the separator, so -1 selects the text only; an empty block gives no
    // selection.
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    insert_row(cursor, *row);
}

void TerminalDocument::insert_blocks(int index, const Frame& frame, int from, int count)
{
    QTextCursor cursor(document_);
    std::vector<Block> added;
    added.reserve(static_cast<size_t>(count));
    if (index == static_cast<int>(blocks_.size())) {
        // At the end: each new block starts with its separator and carries the format written last.
        cursor.movePosition(QTextCursor::End);
        uint64_t carried = key_after(blocks_.back());
        for (int i = 0; i < count; ++i) {
            Block block = wanted_[from + i];
            block.row = draw_row(frame, frame.first + from + i, block.cursor);
            block.block_key = carried;
            cursor.insertBlock(block_format_, format(carried));
            insert_row(cursor, *block.row);
            carried = key_after(block);
            added.push_back(block);
        }
    } else {
        // Before a block: each row is written at its start and split off; the first new block keeps
        // the format that block carried, which moves on to the last separator written.
        cursor.setPosition(document_->findBlockByNumber(index).position());
        // Example, two rows before block B with key K: row 1 is written and split off keeping K,
        // B's part gets key_after(row 1); row 2 then holds that key and B ends with key_after(row
        // 2).
        uint64_t carried = blocks_[index].block_key;
        for (int i = 0; i < count; ++i) {
            Block block = wanted_[from + i];
            block.row = draw_row(frame, frame.first + from + i, block.cursor);
            block.block_key = carried;
            insert_row(cursor, *block.row);
            carried = key_after(block);
            cursor.insertBlock(block_format_, format(carried));
            added.push_back(block);
        }
        blocks_[index].block_key = carried;
    }
    blocks_.insert(blocks_.begin() + index, added.begin(), added.end());
}

// Rule kept: each block's key equals key_after of the block before, and the first's equals
// first_key; only blocks that differ are touched in the document.
void TerminalDocument::fix_block_formats(uint64_t first_key)
{
    uint64_t key = first_key;
    for (size_t i = 0; i < blocks_.size(); ++i) {
        Block& block = blocks_[i];
        if (block.block_key != key) {
            QTextCursor cursor(document_->findBlockByNumber(static_cast<int>(i)));
            cursor.setBlockCharFormat(format(key));
            block.block_key = key;
        }
        key = key_after(block);
    }
}

void TerminalDocument::insert_row(QTextCursor& cursor, const Row& row)
{
    for (const Run& run : row)
        cursor.insertText(run.text, format(run.key));
}

// A row with no text passes on the key the block itself carries.
uint64_t TerminalDocument::key_after(const Block& block) const
{
    return block.row->empty() ? block.block_key : block.row->back().key;
}

// Formats are cached per key, so each distinct key calls make_format_ once.
const QTextCharFormat& TerminalDocument::format(uint64_t key)
{
    auto found = formats_.find(key);
    if (found != formats_.end())
        return *found;
    QTextCharFormat made;
    // INITIAL_KEY maps to an empty QTextCharFormat, the document's untouched format.
    if (key != INITIAL_KEY) {
        TerminalCell cell;
        cell.fg = grid::color_text(uint32_t(key & ((uint64_t(1) << BG_SHIFT) - 1)));
        cell.bg = grid::color_text(uint32_t((key >> BG_SHIFT) & ((uint64_t(1) << BG_SHIFT) - 1)));
        const uint64_t attrs = (key >> ATTRS_SHIFT) & grid::SHOWN;
        cell.bold = attrs & grid::BOLD;
        cell.italics = attrs & grid::ITALICS;
        cell.underscore = attrs & grid::UNDERSCORE;
        cell.strikethrough = attrs & grid::STRIKETHROUGH;
        cell.reverse = attrs & grid::REVERSE;
        made = make_format_(cell, (key >> CURSOR_SHIFT) & 1);
    }
    return *formats_.insert(key, made);
}

#pragma once

#include "terminal/terminal_cell.h"

#include <QHash>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <cstdint>
#include <memory>
#include <vector>

class QTextCursor;
class QTextDocument;
class VtermScreen;
struct GridCell;

// Keeps a text document equal to the full drawing of a terminal screen: one block per row of the
// history and then of the screen, at most max_blocks of the newest rows; in each row the cells up
// to the last one used (on the cursor's row at least up to the cursor), runs of cells with equal
// colours and attributes inserted as one piece of text, the cursor drawn as a cell of its own.
//
// Rows are known by the version the grid gives each change of a row, so a drawing compares
// versions, rewrites only the blocks whose rows changed, moved or appeared, and drops blocks of
// rows that left. When a quarter of the document or more would go, it is written anew in one
// pass, which the text document does faster than removing many blocks from its start.
class TerminalDocument {
public:
    using FormatMaker = QTextCharFormat (*)(const TerminalCell& cell, bool cursor);

    TerminalDocument(QTextDocument* document, FormatMaker make_format, int max_blocks);

    void render(const VtermScreen& screen);

private:
    // A piece of text drawn in one format; the key packs colours, attributes and the cursor flag.
    struct Run {
        uint64_t key;
        QString text;
    };
    using Row = std::vector<Run>;
    using RowPtr = std::shared_ptr<const Row>;
    // What one block of the document shows.
    struct Block {
        uint64_t version = 0;
        // Where the cursor is drawn on this row: NO_CURSOR, its column, or for a hidden cursor
        // -2 - column (the row still reaches that column).
        int cursor = -1;
        RowPtr row;
        // The format the block itself carries (the text document's block char format).
        uint64_t block_key = 0;
        bool same_row(const Block& other) const
        {
            return version == other.version && cursor == other.cursor;
        }
    };
    struct Frame;

    void collect_wanted(const Frame& frame);
    RowPtr draw_row(const Frame& frame, int index, int cursor_state) const;
    uint64_t key_before(const Frame& frame) const;
    void rewrite_all(const Frame& frame, int shift, int prefix);
    void update_changed(const Frame& frame, int shift, int prefix, int suffix);
    void remove_blocks(int first, int count);
    void replace_block(int index, const RowPtr& row);
    void insert_blocks(int index, const Frame& frame, int from, int count);
    void fix_block_formats(uint64_t first_key);
    void insert_row(QTextCursor& cursor, const Row& row);
    uint64_t key_after(const Block& block) const;
    const QTextCharFormat& format(uint64_t key);

    QTextDocument* document_;
    FormatMaker make_format_;
    int max_blocks_;
    // Every block has the format of the document's first one.
    QTextBlockFormat block_format_;
    std::vector<Block> blocks_;
    std::vector<Block> wanted_;
    QHash<uint64_t, QTextCharFormat> formats_;
};

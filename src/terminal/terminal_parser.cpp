// The reading side of TerminalScreen: UTF-8 and the escape and control sequences of the byte
// stream, after the VT500 parser's states, turned into the actions of terminal_screen.cpp.
#include "terminal/terminal_screen.h"

#include <algorithm>

namespace {

constexpr unsigned char ESC = 0x1b;
constexpr unsigned char BEL = 0x07;
constexpr unsigned char CAN = 0x18;
constexpr unsigned char SUB = 0x1a;
// Digits past the cap stop growing the value, so "99999" reads as 65535.
constexpr int MAX_PARAMETER_VALUE = 65535;

bool printable_ascii(unsigned char byte)
{
    return byte >= 0x20 && byte < 0x7f;
}

}  // namespace

// Runs the state machine over the whole buffer. state_, UTF-8 progress and half-read sequences
// persist between calls, so a sequence split over two feeds reads as if it came in one. Ground may
// take many bytes per step; every other state takes exactly one.
void TerminalScreen::feed(const char* data, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* end = p + size;
    while (p < end) {
        switch (state_) {
        case State::GROUND:
            ground(p, end);
            break;
        case State::ESCAPE:
            escape(*p++);
            break;
        case State::CSI:
            csi(*p++);
            break;
        case State::STRING:
        case State::STRING_ESCAPE:
            string(*p++);
            break;
        }
    }
}

// While no UTF-8 character is pending, a run of printable ASCII goes to print_ascii in one call,
// and feed returns for the byte that stopped it. Otherwise one byte is read: UTF-8 bytes go to
// decode_utf8, C0 controls to execute, and DEL is dropped.
void TerminalScreen::ground(const unsigned char*& p, const unsigned char* end)
{
    if (utf8_needed_ == 0) {
        const unsigned char* run = p;
        while (p < end && printable_ascii(*p))
            ++p;
        if (p > run) {
            print_ascii(run, static_cast<int>(p - run));
            return;
        }
    }
    const unsigned char byte = *p++;
    if (utf8_needed_ > 0 || byte >= 0x80) {
        decode_utf8(byte);
        // A byte that ended a character too early is read again as what it is.
        if (utf8_needed_ < 0) {
            utf8_needed_ = 0;
            // Stepping back makes feed read the offending byte again. For example, an ESC in the
            // middle of a character prints U+FFFD and then starts the escape.
            --p;
        }
        return;
    }
    if (byte < 0x20)
        execute(byte);
}

// utf8_needed_ counts the continuation bytes still due, and is -1 after a cut-short character so
// that ground rereads the byte. Traced: E2 82 AC builds 0x2, then 0x82, then 0x20AC, which is at
// least 0x800 and is printed.
void TerminalScreen::decode_utf8(unsigned char byte)
{
    if (utf8_needed_ > 0) {
        if ((byte & 0xc0) != 0x80) {
            print(0xfffd);
            utf8_needed_ = -1;
            return;
        }
        utf8_code_ = (utf8_code_ << 6) | (byte & 0x3f);
        if (--utf8_needed_ == 0) {
            // Overlong forms, values past 0x10FFFF and surrogates print U+FFFD; E0 80 80 decodes
            // to 0, below 0x800.
            const bool valid = utf8_code_ >= utf8_least_ && utf8_code_ <= 0x10ffff
                && !(utf8_code_ >= 0xd800 && utf8_code_ <= 0xdfff);
            print(valid ? utf8_code_ : 0xfffd);
        }
        return;
    }
    if (byte >= 0xc2 && byte <= 0xdf) {
        utf8_code_ = byte & 0x1f;
        utf8_needed_ = 1;
        utf8_least_ = 0x80;
    } else if (byte >= 0xe0 && byte <= 0xef) {
        utf8_code_ = byte & 0x0f;
        utf8_needed_ = 2;
        utf8_least_ = 0x800;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
        utf8_code_ = byte & 0x07;
        utf8_needed_ = 3;
        utf8_least_ = 0x10000;
    } else {
        // Lead bytes C0, C1 and F5 to FF, and a continuation byte with no lead, each print U+FFFD.
        print(0xfffd);
    }
}

void TerminalScreen::execute(unsigned char byte)
{
    // Only these controls act; the others, BEL included, are dropped.
    switch (byte) {
    case 0x08:
        // Back from a pending wrap is back from the last column.
        if (pending_wrap_)
            pending_wrap_ = false;
        if (x_ > 0)
            move_cursor(x_ - 1, y_);
        break;
    case 0x09:
        tab(1);
        break;
    case 0x0a:
    case 0x0b:
    case 0x0c:
        // LF, VT and FF all move down a line, and in new-line mode also carriage-return.
        line_feed();
        if (line_feed_is_new_line_)
            carriage_return();
        break;
    case 0x0d:
        carriage_return();
        break;
    case 0x0e:
        // SO and SI switch shifted_ between 1 and 0; ESC n and ESC o set it to 2 and 3.
        shifted_ = 1;
        break;
    case 0x0f:
        shifted_ = 0;
        break;
    case ESC:
        state_ = State::ESCAPE;
        intermediate_ = 0;
        break;
    default:
        break;
    }
}

void TerminalScreen::escape(unsigned char byte)
{
    // A second intermediate turns intermediate_ into '?', which dispatch_escape matches to
    // nothing, so such a sequence does nothing.
    if (byte >= 0x20 && byte <= 0x2f) {
        // Only one intermediate matters to the sequences understood here.
        intermediate_ = intermediate_ ? '?' : byte;
        return;
    }
    // CAN and SUB abandon the sequence, a repeated ESC starts it over, and other controls act
    // without leaving it.
    if (byte < 0x20) {
        if (byte == CAN || byte == SUB)
            state_ = State::GROUND;
        else if (byte != ESC)
            execute(byte);
        else
            intermediate_ = 0;
        return;
    }
    state_ = State::GROUND;
    if (intermediate_ == 0) {
        switch (byte) {
        case '[':
            state_ = State::CSI;
            parameter_count_ = 0;
            parameter_started_ = false;
            private_marker_ = 0;
            intermediate_ = 0;
            sequence_ignored_ = false;
            // -1 marks a parameter with no digits yet, which parameter() turns into its fallback.
            parameters_[0] = -1;
            sub_parameter_[0] = false;
            return;
        case ']':
        case 'P':
        case 'X':
        case '^':
        case '_':
            // Titles, device control strings and the like are read to their end and dropped.
            state_ = State::STRING;
            return;
        default:
            break;
        }
    }
    dispatch_escape(byte);
}

void TerminalScreen::csi(unsigned char byte)
{
    // Digits build the current parameter up from -1: "12" goes -1, 1, 12. A digit after an
    // intermediate spoils the sequence. Past MAX_PARAMETERS, digits are dropped but still mark a
    // parameter as started.
    if (byte >= '0' && byte <= '9') {
        if (intermediate_) {
            sequence_ignored_ = true;
            return;
        }
        if (parameter_count_ < MAX_PARAMETERS) {
            int& value = parameters_[parameter_count_];
            value = std::min(MAX_PARAMETER_VALUE, (value < 0 ? 0 : value * 10) + (byte - '0'));
        }
        parameter_started_ = true;
        return;
    }
    // Both separators open a new empty parameter, and ':' is noted in sub_parameter_. For example,
    // ESC [ 5 ; 10 H ends with parameters 5 and 10 and a count of 2.
    if (byte == ';' || byte == ':') {
        if (intermediate_) {
            sequence_ignored_ = true;
            return;
        }
        if (parameter_count_ < MAX_PARAMETERS)
            ++parameter_count_;
        if (parameter_count_ < MAX_PARAMETERS) {
            parameters_[parameter_count_] = -1;
            sub_parameter_[parameter_count_] = byte == ':';
        }
        parameter_started_ = true;
        return;
    }
    // A private marker counts only right after '['; a later one, or a second one, spoils the
    // sequence.
    if (byte >= '<' && byte <= '?') {
        if (parameter_started_ || private_marker_ || intermediate_)
            sequence_ignored_ = true;
        else
            private_marker_ = byte;
        return;
    }
    if (byte >= 0x20 && byte <= 0x2f) {
        intermediate_ = intermediate_ ? '?' : byte;
        return;
    }
    if (byte >= 0x40 && byte <= 0x7e) {
        state_ = State::GROUND;
        // A started parameter is counted at the final byte, so ESC [ m has a count of 0, and ESC [
        // 1 ; m has a count of 2 with the second left empty.
        if (parameter_started_ && parameter_count_ < MAX_PARAMETERS)
            ++parameter_count_;
        if (!sequence_ignored_)
            dispatch_csi(byte);
        return;
    }
    if (byte == ESC) {
        state_ = State::ESCAPE;
        intermediate_ = 0;
    } else if (byte == CAN || byte == SUB) {
        state_ = State::GROUND;
    } else if (byte < 0x20) {
        // Controls inside a sequence take effect at once, as on a VT terminal.
        execute(byte);
    } else {
        // DEL and bytes from 0x80 up spoil the sequence without ending it.
        sequence_ignored_ = true;
    }
}

// String contents are skipped byte by byte. BEL, CAN or SUB end the string, and ESC waits for the
// next byte to decide.
void TerminalScreen::string(unsigned char byte)
{
    if (state_ == State::STRING_ESCAPE) {
        // ESC \ ends the string; ESC and anything else ends it and starts a new sequence.
        state_ = State::GROUND;
        if (byte != '\\') {
            state_ = State::ESCAPE;
            intermediate_ = 0;
            escape(byte);
        }
        return;
    }
    if (byte == ESC)
        state_ = State::STRING_ESCAPE;
    else if (byte == BEL || byte == CAN || byte == SUB)
        state_ = State::GROUND;
}

// Gives fallback past the count or for an empty parameter: with ESC [ ; 5 H, parameter(0, 1) is 1
// and parameter(1, 1) is 5.
int TerminalScreen::parameter(int index, int fallback) const
{
    if (index >= parameter_count_ || parameters_[index] < 0)
        return fallback;
    return parameters_[index];
}

void TerminalScreen::dispatch_escape(unsigned char final)
{
    if (intermediate_ == 0) {
        switch (final) {
        case '7': save_cursor(); break;
        case '8': restore_cursor(); break;
        case 'D': line_feed(); break;
        case 'E': line_feed(); carriage_return(); break;
        // Sets a tab stop at the cursor's column when that column lies inside tab_stops_.
        case 'H': if (x_ < static_cast<int>(tab_stops_.size())) tab_stops_[x_] = true; break;
        case 'M': reverse_index(); break;
        case 'c': full_reset(); break;
        case 'N': single_shift_ = 2; break;
        case 'O': single_shift_ = 3; break;
        case 'n': shifted_ = 2; break;
        case 'o': shifted_ = 3; break;
        default: break;
        }
        return;
    }
    if (intermediate_ == '#' && final == '8') {
        screen_alignment();
        return;
    }
    // The intermediate picks slot 0 to 3. A final of '0' selects DEC graphics, 'A' the UK set, and
    // any other final ASCII.
    int set = -1;
    switch (intermediate_) {
    case '(': set = 0; break;
    case ')': case '-': set = 1; break;
    case '*': case '.': set = 2; break;
    case '+': case '/': set = 3; break;
    default: return;
    }
    charsets_[set] = final == '0' ? Charset::DEC_GRAPHICS : final == 'A' ? Charset::UK : Charset::ASCII;
}

void TerminalScreen::dispatch_csi(unsigned char final)
{
    // With '?', only mode changes and the selective erases act. h or l with no parameters passes
    // mode 0 once.
    if (private_marker_ == '?') {
        if (intermediate_ == 0 && (final == 'h' || final == 'l')) {
            for (int i = 0; i < std::max(1, parameter_count_); ++i)
                set_private_mode(parameter(i, 0), final == 'h');
        } else if (intermediate_ == 0 && (final == 'J' || final == 'K')) {
            if (final == 'J')
                erase_display(parameter(0, 0), true);
            else
                erase_line(parameter(0, 0), true);
        }
        return;
    }
    if (private_marker_ != 0)
        return;
    // !p does a soft reset; "q turns protection on for 1 and off for any other value.
    if (intermediate_ != 0) {
        if (intermediate_ == '!' && final == 'p')
            soft_reset();
        else if (intermediate_ == '"' && final == 'q')
            protect_ = parameter(0, 0) == 1;
        return;
    }
    switch (final) {
    case '@': insert_characters(count_parameter(0)); break;
    case 'A': move_cursor_relative(0, -count_parameter(0)); break;
    case 'B': case 'e': move_cursor_relative(0, count_parameter(0)); break;
    case 'C': case 'a': move_cursor_relative(count_parameter(0), 0); break;
    case 'D': move_cursor_relative(-count_parameter(0), 0); break;
    case 'E': move_cursor_relative(0, count_parameter(0)); carriage_return(); break;
    case 'F': move_cursor_relative(0, -count_parameter(0)); carriage_return(); break;
    case 'G': case '`': move_cursor(count_parameter(0) - 1, y_); break;
    // The row comes first on the wire and the column second, both 1-based; set_cursor_in_region
    // takes the column first, zero-based.
    case 'H': case 'f': set_cursor_in_region(count_parameter(1) - 1, count_parameter(0) - 1); break;
    case 'I': tab(count_parameter(0)); break;
    case 'J': erase_display(parameter(0, 0), false); break;
    case 'K': erase_line(parameter(0, 0), false); break;
    case 'L': insert_lines(count_parameter(0)); break;
    case 'M': delete_lines(count_parameter(0)); break;
    case 'P': delete_characters(count_parameter(0)); break;
    case 'S': scroll_region(count_parameter(0), true); break;
    // With more than one parameter, T does nothing.
    case 'T': if (parameter_count_ <= 1) scroll_region(count_parameter(0), false); break;
    case 'X': erase_characters(count_parameter(0)); break;
    case 'Z': back_tab(count_parameter(0)); break;
    // Reprints the last printed character, with the count capped at columns times lines (1920 on
    // an 80 by 24 screen). Does nothing before any character is printed.
    case 'b':
        if (last_printed_ != 0) {
            for (int i = std::min(count_parameter(0), columns() * lines()); i > 0; --i)
                print(last_printed_);
        }
        break;
    case 'd': set_cursor_in_region(x_, count_parameter(0) - 1); break;
    case 'g':
        // 0 or no parameter clears the stop at the cursor, and 3 clears every stop; other values
        // do nothing.
        if (parameter(0, 0) == 0 && x_ < static_cast<int>(tab_stops_.size()))
            tab_stops_[x_] = false;
        else if (parameter(0, 0) == 3)
            std::fill(tab_stops_.begin(), tab_stops_.end(), false);
        break;
    case 'h':
    case 'l':
        for (int i = 0; i < std::max(1, parameter_count_); ++i)
            set_mode(parameter(i, 0), final == 'h');
        break;
    case 'm': select_graphic_rendition(); break;
    // The top defaults to 1, and a bottom that is missing or 0 becomes lines(), so ESC [ r covers
    // the whole screen.
    case 'r': set_scroll_region(parameter(0, 1), parameter(1, 0) == 0 ? lines() : parameter(1, 0)); break;
    // With any parameter, s and u do nothing.
    case 's': if (parameter_count_ == 0) save_cursor(); break;
    case 'u': if (parameter_count_ == 0) restore_cursor(); break;
    default: break;
    }
}

// The data-driven input stream: data blocks, title and parameter cards, the
// first calls of the user function, and the commands.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "common/checked.h"
#include "minuit/src/engine.h"
#include "common/frame.h"
#include "common/listread.h"

namespace korva::minuit {

namespace {

// The largest error definition (UP) a deck may set: single precision's
// largest number.
constexpr double kMaxErrorDefinition = 3.4028234663852886e38;

// The rule of 75 asterisks printed above and below each data-block heading and after the list of
// parameter definitions.
const std::string kStars75(75, '*');

bool starts_with(const std::string& s, const char* pre) {
    // rfind starting at position 0 can only match at the start, so this tests for a prefix without
    // searching the rest of the string.
    return s.rfind(pre, 0) == 0;
}

std::string ltrim(const std::string& s) {
    // Only leading blanks and tabs are removed. A card of nothing but blanks yields an empty
    // string, and command_loop treats that as a blank command.
    size_t i = s.find_first_not_of(" \t");
    return i == std::string::npos ? std::string() : s.substr(i);
}

// Numbers typed as counts or parameter numbers are reals on the card; one far
// outside any count's range saturates instead of overflowing the conversion,
// and is then refused by the range check of its command.
int iarg(double v) { return static_cast<int>(korva::to_int_clamped(v, -1000000000L, 1000000000L)); }

// Fortran F10.0 on a fixed field: blanks ignored, empty is 0.
bool fixed_number(const std::string& field, double& v) {
    // Blanks are dropped wherever they stand in the field, not only at its ends. For example, " 1
    // 2.5    " is read as "12.5".
    std::string t;
    for (char c : field)
        if (c != ' ' && c != '\t') t += c;
    if (t.empty()) {
        v = 0.0;
        return true;
    }
    return korva::parse_double(t, v);
}

// The fields of a card, separated by blanks and/or one comma; an empty field
// between two commas is "0".
std::vector<std::string> split_fields(const std::string& card) {
    // Trace of "1,,3": the first comma ends "1" and marks a comma as pending. The second comma
    // finds no field open and a comma pending, so it pushes "0". The result is {"1","0","3"}. A
    // leading or trailing lone comma adds nothing, so "5," gives {"5"}. Every pushed field is
    // non-empty.
    std::vector<std::string> fields;
    std::string cur;
    bool have = false;
    bool comma_pending = false;
    // The loop runs one step past the end and reads a blank there, so the last field is flushed
    // without a separate check after the loop.
    for (size_t i = 0; i <= card.size(); ++i) {
        char ch = i < card.size() ? card[i] : ' ';
        if (ch == ' ' || ch == '\t' || ch == ',') {
            if (have) {
                fields.push_back(cur);
                cur.clear();
                have = false;
                // A blank separator clears the pending comma. A comma keeps it, so a second comma
                // that follows, even after blanks, marks an empty field.
                comma_pending = ch == ',';
            } else if (ch == ',') {
                if (comma_pending) fields.push_back("0");
                comma_pending = true;
            }
            continue;
        }
        comma_pending = false;
        cur += ch;
        have = true;
    }
    return fields;
}

// The position of each name matters. find_option returns the first entry found in this order, and
// command_loop tests index 5 for PRI. Because NOG is listed before GRA and NOW before WAR, "SET
// NOGRAD" selects NOG and "SET NOWARN" selects NOW.
const char* const kOptions[] = {"FCN", "PAR", "LIM", "COV", "COR", "PRI", "NOG",
                                "GRA", "ERR", "INP", "WID", "LIN", "NOW", "WAR",
                                "RAN", "TIT", "STR", "EIG", "PAG", "MIN", "EPS",
                                "OUT", "BAT", "INT", "VER", "NOD", "DEB"};

// Index of the SET/SHOW option named in characters 4..10 of the word.
int find_option(const std::string& word) {
    // Positions 3..9 of the joined command word are searched. For example, "SET PRINT" gives "
    // PRINT", which contains "PRI", so the result is 5. "SHOW COVARIANCE" gives "W COVAR", which
    // matches COV. A word of three letters or fewer gives an empty part and -1.
    std::string part = word.size() > 3 ? word.substr(3, 7) : std::string();
    for (int i = 0; i < static_cast<int>(std::size(kOptions)); ++i)
        if (part.find(kOptions[i]) != std::string::npos) return i;
    return -1;
}

// Indexed by istrat. Callers clamp istrat to 0..2 before using it here.
const char* const kStrategyText[3] = {"MINIMIZE THE NUMBER OF CALLS TO FUNCTION",
                                      "TRY TO BALANCE SPEED AGAINST RELIABILITY",
                                      "MAKE SURE MINIMUM TRUE, ERRORS CORRECT"};

}  // namespace

// ---------------------------------------------------------------------------
// Reading cards with the end-of-input rule: after a first end of input the
// minimiser says so and tries once more; a second one ends the run.

static bool get_card(Session::Engine& e, std::string& s) {
    // Two tries per call. A real card on the second try is still returned, so only two
    // end-of-input events in a row inside one read end the run. A card whose first four columns
    // read *EOF, in any case, counts as end of input. Kept cards are cut to 80 columns.
    for (int tries = 0; tries < 2; ++tries) {
        if (e.in.next(s)) {
            if (s.size() > 80) s.resize(80);
            if (upper(s.substr(0, 4)) != "*EOF") return true;
        }
        if (tries == 0) {
            e.line(" END OF DATA ON UNIT NO.  5");
            e.line(" TWO CONSECUTIVE EOFs ON PRIMARY INPUT FILE WILL TERMINATE EXECUTION.");
        }
    }
    e.line(" ..........MINUIT TERMINATED BY END-OF-DATA ON PRIMARY INPUT FILE.");
    return false;
}

bool Session::Engine::read_title() {
    // Returns false only when input ends before a title card is found. The caller then stops the
    // block with EndOfInput.
    std::string s;
    for (;;) {
        if (!get_card(*this, s)) return false;
        // A SET TITLE card standing before the title is skipped, so the card after it becomes the
        // title.
        if (starts_with(upper(ltrim(s)), "SET TIT")) continue;
        break;
    }
    // The title is the first 50 columns, with trailing blanks removed. It is kept for SHOW TITLE
    // and echoed with a rule of 78 asterisks under it.
    title = rtrim_copy(s.substr(0, std::min<size_t>(50, s.size())));
    line(" " + title);
    line(" " + std::string(78, '*'));
    return true;
}

// One parameter card.  end: the card closes the list; fatal: refused.
bool Session::Engine::parameter_card(const std::string& card, bool& end, bool& fatal) {
    // Two layouts are accepted. A card with two quotes is free format, with the name between the
    // quotes. Any other card uses fixed 10-column fields. The end card differs between them: in
    // free format any number below 1 ends the list, while in fixed format only 0 does and a
    // negative number is fatal.
    end = false;
    fatal = false;
    size_t q1 = card.find('\'');
    size_t q2 = q1 == std::string::npos ? q1 : card.find('\'', q1 + 1);
    double num = 0, val = 0, step = 0, lo = 0, hi = 0;
    std::string name;
    if (q2 != std::string::npos) {
        // The number is read as a list-directed real: its first item counts,
        // so a separating comma after it ("5,'E',...") is allowed.
        std::string head = ltrim(rtrim_copy(card.substr(0, q1)));
        // Everything before the first quote, cut at the first blank, tab or comma. For example,
        // "5,'E',1.0" gives "5", and "  7 'X' 2" gives "7".
        head = head.substr(0, head.find_first_of(" \t,"));
        if (head.empty() || !korva::parse_double(head, num)) {
            fatal = true;
            return false;
        }
        if (iarg(num) < 1) {
            end = true;
            return true;
        }
        // The name is taken exactly as written between the quotes, with its blanks kept.
        name = card.substr(q1 + 1, q2 - q1 - 1);
        std::string rest = card.substr(q2 + 1);
        std::string r = ltrim(rest);
        // One comma directly after the closing quote separates the name from the numbers and is
        // dropped before the fields are split.
        if (!r.empty() && r[0] == ',') r = r.substr(1);
        const std::vector<std::string> f = split_fields(r);
        // Fields fill value, step, lower and upper limit in that order. Fields that are absent
        // stay 0, and fields beyond the fourth are ignored. For example, "3 'A' 1.5 0.1" gives
        // value 1.5, step 0.1 and both limits 0.
        double* out[4] = {&val, &step, &lo, &hi};
        for (size_t i = 0; i < f.size() && i < 4; ++i) {
            if (!korva::parse_double(f[i], *out[i])) {
                fatal = true;
                return false;
            }
        }
    } else {
        std::string c = card;
        // Padding to 80 columns keeps each fixed substr inside the string. The columns are: number
        // 1-10, name 11-20, value 21-30, step 31-40, limits 41-50 and 51-60.
        c.resize(80, ' ');
        if (!fixed_number(c.substr(0, 10), num)) {
            fatal = true;
            return false;
        }
        long k = iarg(num);
        if (k == 0) {
            end = true;
            return true;
        }
        if (k < 0) {
            fatal = true;
            return false;
        }
        // A fixed-format name is exactly ten columns, with its blanks kept.
        name = c.substr(10, 10);
        if (!fixed_number(c.substr(20, 10), val) || !fixed_number(c.substr(30, 10), step) ||
            !fixed_number(c.substr(40, 10), lo) || !fixed_number(c.substr(50, 10), hi)) {
            fatal = true;
            return false;
        }
    }
    // iarg saturates, so a huge number is reported as the clamped value. For example, 1e20 is
    // shown as 1000000000, outside 1..MAXEXT.
    long k = iarg(num);
    if (k > MAXEXT || k < 1) {
        line(" MINUIT USER ERROR.  PARAMETER NUMBER IS" + ifield(k, 11));
        line("        ALLOWED RANGE IS ONE TO" + ifield(MAXEXT, 4));
        fatal = true;
        return false;
    }
    // A definition that define refuses ends the list in the same way as a card that cannot be
    // read.
    if (!define(static_cast<int>(k), name, val, step, lo, hi)) {
        fatal = true;
        return false;
    }
    return true;
}

Next Session::Engine::read_parameters(bool first) {
    (void)first;
    // The heading is printed only at print level 0 or above. The rule of asterisks at the end
    // follows the same test.
    if (iprint >= 0) {
        blank();
        line(" PARAMETER DEFINITIONS:");
        line("    NO.   NAME         VALUE      STEP SIZE      LIMITS");
    }
    std::string s;
    for (;;) {
        if (!get_card(*this, s)) return Next::EndOfInput;
        std::string u = upper(s);
        // Tested on the card without trimming, so only a card with PAR in column 1 is skipped here
        // as a list heading.
        if (starts_with(u, "PAR")) continue;
        if (starts_with(upper(ltrim(s)), "SET TIT")) {
            if (!read_title()) return Next::EndOfInput;
            continue;
        }
        bool end = false, fatal = false;
        parameter_card(s, end, fatal);
        // Any bad card ends the whole run, not just the block. fatal_msg is the text that
        // Session::fatal_message later reports.
        if (fatal) {
            line(" ERROR IN PARAMETER DEFINITION");
            fatal_msg = " ..........MINUIT TERMINATED : FATAL ERROR IN PARAMETER DEFINITIONS.";
            return Next::Fatal;
        }
        // The end card is consumed and not defined as a parameter. Cards after it are read by
        // command_loop.
        if (end) break;
    }
    if (iprint >= 0) line("    " + kStars75);
    return Next::Go;
}

void Session::Engine::first_calls(bool& fatal) {
    fatal = false;
    blank();
    line(" MINUIT: FIRST CALL TO USER FUNCTION, WITH IFLAG=1");
    const std::array<double, MAXEXT> xval = external_values();
    // Both results are preset to UNDEFI, so a value the function did not set can be told from a
    // computed one.
    double f1 = UNDEFI, f4 = UNDEFI;
    // The optional per-block hook runs before the first call to the user function in each block.
    if (opt.block_start) opt.block_start();
    fcn(npar, gin.data(), f1, xval.data(), 1);
    ++nfcn;
    fcn(npar, gin.data(), f4, xval.data(), 4);
    ++nfcn;
    if (f1 == UNDEFI && f4 == UNDEFI) {
        line(" USER HAS NOT CALCULATED FUNCTION VALUE WHEN IFLAG=1 OR 4");
        fatal_msg = " ..........MINUIT TERMINATED BY ERROR IN USER FUNCTION.";
        fatal = true;
        return;
    }
    // The IFLAG=4 value is preferred. The IFLAG=1 value is used only when the IFLAG=4 call left
    // its result unset.
    amin = f4 != UNDEFI ? f4 : f1;
    if (!std::isfinite(amin)) {
        warn("PARAMETR", "FUNCTION VALUE AT THE START POINT IS NOT A FINITE NUMBER.");
        // A non-finite start value is stored as +infinity after a warning, so later comparisons
        // against amin stay ordered.
        amin = std::numeric_limits<double>::infinity();
    }
    cfrom = "PARAMETR";
    cstatu = "RESET     ";
    nfcnfr = 0;
    prin(1, amin);
    // The two values as returned (an unset one reads as the preset): when
    // they differ, a third call tells a time-dependent function.
    if (f1 != f4) {
        double f3 = UNDEFI;
        fcn(npar, gin.data(), f3, xval.data(), 4);
        ++nfcn;
        // Compared with amin rather than f1. For example, if f1 is left unset and f4 is 3, the two
        // differ and a third call is made. It returns 3, equal to amin, so no warning is printed.
        if (f3 != amin) {
            line(" MINUIT WARNING: PROBABLE ERROR IN USER FUNCTION.");
            line(" FOR FIXED VALUES OF PARAMETERS, FCN IS TIME-DEPENDENT");
            line(" F = " + efield(amin, 22, 14) + " FOR FIRST CALL");
            line(" F = " + efield(f3, 22, 14) + " FOR SECOND CALL.");
        }
    }
    // ending makes its IFLAG=3 call only while fval3 differs from amin. Setting fval3 to 2*amin+1
    // means, for example, that amin 5 gives 11, so the first END triggers the call.
    fval3 = 2.0 * amin + 1.0;
}

Next Session::Engine::run_block() {
    // Blocks are numbered from 1 across the whole run. The parameters and the bad-command count
    // start afresh in each block.
    ++block;
    line(" " + kStars75);
    line(std::string(26, ' ') + "MINUIT DATA BLOCK NO." + ifield(block, 4));
    line(" " + kStars75);
    clear_all();
    nbad = 0;
    // The order is fixed: title card, parameter list, the first calls of the user function, then
    // commands. Each step reads the cards that follow the previous one.
    if (!read_title()) return Next::EndOfInput;
    Next r = read_parameters(true);
    if (r != Next::Go) return r;
    bool fatal = false;
    first_calls(fatal);
    if (fatal) return Next::Fatal;
    return command_loop();
}

// Splits a command card.  error: a non-numeric field after a number.
bool Session::Engine::parse_command(const std::string& card, Command& c, bool& error) {
    // Results: word holds the leading non-numeric fields in upper case, joined by single blanks.
    // args holds the numbers from the first numeric field onward. For example, "migrad 500 0.01"
    // gives word "MIGRAD" and args {500, 0.01}, while "FIX 1 A" sets error.
    error = false;
    c = Command{};
    c.raw = card;
    std::vector<std::string> fields = split_fields(card);
    // At most 25 fields are kept, and each is cut to 19 characters with a warning.
    if (fields.size() > 25) fields.resize(25);
    for (auto& f : fields)
        if (f.size() > 19) {
            line(" MINUIT WARNING: INPUT DATA WORD TOO LONG.");
            line("     ORIGINAL:" + f);
            f.resize(19);
            line(" TRUNCATED TO:" + f);
        }
    size_t i = 0;
    for (; i < fields.size(); ++i) {
        // Fields are never empty, so [0] is valid. A field that begins with a digit, sign or point
        // ends the command word.
        char f0 = fields[i][0];
        if (std::string("0123456789+-.").find(f0) != std::string::npos) break;
        if (!c.word.empty()) c.word += ' ';
        c.word += upper(fields[i]);
    }
    // The joined word is cut to 20 characters. Option lookup reads its characters 4..10 only.
    if (c.word.size() > 20) c.word.resize(20);
    for (; i < fields.size(); ++i) {
        double v = 0.0;
        if (!korva::parse_double(fields[i], v)) {
            error = true;
            return false;
        }
        // Any non-numeric field after the first number makes the whole card a format error, and
        // args are not returned.
        if (c.args.size() < 30) c.args.push_back(v);
    }
    return true;
}

// SET COVARIANCE n and its cards: the lower triangle of the internal matrix,
// seven fields of 11 columns per card.  A count that is not the number of
// variable parameters, or a field that is not a number, leaves the matrix
// as it was.
Next Session::Engine::set_covariance(const std::string& t, const std::string& s) {
    // The SET COVARIANCE card itself is echoed. Its first number must equal npar.
    line(" " + rtrim_copy(s));
    Command c;
    bool err = false;
    parse_command(t, c, err);
    int n = c.args.empty() ? 0 : iarg(c.args[0]);
    if (err || n != npar || n <= 0) {
        line(" SET COVARIANCE: NUMBER OF PARAMETERS DOES NOT MATCH. IGNORED.");
        return Next::Go;
    }
    std::vector<double> vals;
    // The lower triangle needs n(n+1)/2 values. For example, n=4 needs 10 values: seven from the
    // first card and three from the second, with the rest of that card unread.
    size_t need = static_cast<size_t>(n) * (n + 1) / 2;
    bool ok = true;
    while (vals.size() < need) {
        std::string cv;
        if (!get_card(*this, cv)) return Next::EndOfInput;
        // Padding to 77 columns (seven fields of 11) keeps every substr in range on a short card.
        cv.resize(77, ' ');
        for (int f = 0; f < 7 && vals.size() < need; ++f) {
            double v;
            // A bad field is remembered but reading goes on until the count is reached. This
            // consumes every covariance card before the whole set is ignored.
            if (!fixed_number(cv.substr(11 * f, 11), v)) ok = false;
            vals.push_back(v);
        }
    }
    if (!ok) {
        line(" FORMAT ERROR IN COVARIANCE CARDS. IGNORED.");
        return Next::Go;
    }
    size_t m = 0;
    // Values are stored row by row from the lower triangle and mirrored to make V symmetric. For
    // example, with n=2 the order is V(0,0), V(1,0), V(1,1).
    for (int a = 0; a < n; ++a)
        for (int b = 0; b <= a; ++b) {
            V(a, b) = vals[m];
            V(b, a) = vals[m];
            ++m;
        }
    // Marks the matrix as present and sets dcovar to 0, then derives the parabolic errors from the
    // new matrix.
    isw2 = 3;
    dcovar = 0.0;
    werr_update();
    return Next::Go;
}

// The words acted on before a command is parsed, because they read cards of
// their own or are not commands of the table: a parameter block, a title,
// SET INPUT and SET COVARIANCE.  Empty when t (the card, upper case) is none
// of them.
std::optional<Next> Session::Engine::pre_emptive_command(const std::string& t,
                                                         const std::string& s) {
    // Tested on the trimmed upper-case card. A PAR card in the middle of a block reads a further
    // list of definitions, up to its own end card.
    if (starts_with(t, "PAR")) return read_parameters(false);
    if (starts_with(t, "SET TIT")) return read_title() ? Next::Go : Next::EndOfInput;
    if (starts_with(t, "SET INP")) {
        line(" " + rtrim_copy(s));
        line(" SET INPUT IS NOT SUPPORTED: ALL INPUT COMES FROM THE PRIMARY INPUT. IGNORED.");
        return Next::Go;
    }
    // Passes the upper-case card, so the count is parsed from it. Passes the original card for the
    // echo.
    if (starts_with(t, "SET COV")) return set_covariance(t, s);
    return std::nullopt;
}

Next Session::Engine::command_loop() {
    std::string s;
    for (;;) {
        if (!get_card(*this, s)) return Next::EndOfInput;
        std::string t = upper(ltrim(s));
        // A blank card still takes a command number and is echoed as an empty command, but nothing
        // is run.
        if (t.empty()) {
            ++ncommand;
            if (iprint >= 0) {
                Command c;
                echo_command(ncommand, c);
            }
            line(" BLANK COMMAND IGNORED.");
            continue;
        }
        // A handled word either continues the loop or returns its result. EndOfInput and Fatal
        // from a nested parameter list end the block.
        if (std::optional<Next> r = pre_emptive_command(t, s)) {
            if (*r != Next::Go) return *r;
            continue;
        }
        Command c;
        bool err = false;
        parse_command(s, c, err);
        if (err) {
            ++ncommand;
            line(" FORMAT ERROR IN NUMERIC FIELD");
            line(" COMMAND CANNOT BE INTERPRETED");
            // nbad is shared with unknown commands and reset only when a block starts. The 101st
            // bad card in a block abandons the block.
            if (++nbad > 100) {
                line(" TOO MANY UNRECOGNIZED COMMANDS. NEW DATA BLOCK.");
                return Next::NewBlock;
            }
            continue;
        }
        ++ncommand;
        // A SET PRINT with a negative first number is not echoed. For example, "SET PRINT -1" runs
        // silently. The echo test uses the print level from before the command runs.
        bool quiet_echo = c.word.rfind("SET", 0) == 0 && find_option(c.word) == 5 &&
                          !c.args.empty() && c.args[0] < 0.0;
        if (iprint >= 0 && !quiet_echo) echo_command(ncommand, c);
        Next r = execute(c);
        // Every command result other than Go goes up through run_block to Session::run.
        if (r != Next::Go) return r;
    }
}

Next Session::Engine::ending(const Command& c, Next what) {
    // The IFLAG=3 call happens only without a first number or with 0 as the first number. It is
    // skipped when fval3 already equals amin, for example after a CALL FCN 3 at the same minimum.
    bool call = c.args.empty() || c.args[0] == 0.0;
    if (call && fval3 != amin) {
        if (iprint >= 0) {
            blank();
            line(" CALL TO USER FUNCTION WITH IFLAG = 3");
            blank();
        }
        exin_all();
        std::array<double, MAXEXT> xval = external_values();
        // Preset to the previous fval3, so a function that leaves its result unset keeps fval3
        // unchanged and the call is repeated at the next END.
        double f = fval3;
        fcn(npar, gin.data(), f, xval.data(), 3);
        ++nfcn;
        fval3 = f;
    }
    // The requested ending is passed back unchanged. The call only updates fval3 and nfcn.
    return what;
}

// ---------------------------------------------------------------------------
// The commands: one table from the command word to the member that runs it.

namespace {

using Handler = Next (Session::Engine::*)(const Command&);

// One row of the dispatch table: the name to match, the status-line spelling and the member to
// run.
struct CommandEntry {
    const char* name;     // full name, as in messages
    const char* from;     // the spelling shown as the step name of the status line
    std::size_t abbrev;   // leading letters of the word that must match the name
    bool names_step;      // the command becomes the step name of the status line
    // A pointer to the Engine member that receives the parsed command.
    Handler run;
};

// Searched in order, so MINOs (four letters) is tried before MINImize
// (three): "MIN" alone is MINIMIZE.
const CommandEntry kCommandTable[] = {
    {"MINOS", "MINOs", 4, true, &Session::Engine::cmd_minos},
    {"MINIMIZE", "MINImize", 3, true, &Session::Engine::cmd_minimize},
    {"SEEK", "SEEk", 3, true, &Session::Engine::cmd_seek},
    {"SIMPLEX", "SIMplex", 3, true, &Session::Engine::cmd_simplex},
    {"MIGRAD", "MIGrad", 3, true, &Session::Engine::cmd_migrad},
    {"SET", "SET", 3, false, &Session::Engine::cmd_set},
    {"SHOW", "SHOw", 3, false, &Session::Engine::cmd_show},
    {"TOP", "TOP", 3, false, &Session::Engine::cmd_top},
    {"FIX", "FIX", 3, true, &Session::Engine::cmd_fix},
    {"RESTORE", "REStore", 3, true, &Session::Engine::cmd_restore},
    {"RELEASE", "RELease", 3, true, &Session::Engine::cmd_release},
    {"SCAN", "SCAn", 3, true, &Session::Engine::cmd_unavailable},
    {"CONTOUR", "CONtour", 3, true, &Session::Engine::cmd_unavailable},
    {"HESSE", "HESse", 3, true, &Session::Engine::cmd_hesse},
    {"SAVE", "SAVe", 3, true, &Session::Engine::cmd_save},
    {"IMPROVE", "IMProve", 3, true, &Session::Engine::cmd_improve},
    {"CALL FCN", "CALl fcn", 3, true, &Session::Engine::cmd_call_fcn},
    {"STANDARD", "STAndard", 3, true, &Session::Engine::cmd_unavailable},
    {"END", "END", 3, true, &Session::Engine::cmd_end},
    {"EXIT", "EXIt", 3, true, &Session::Engine::cmd_end},
    {"RETURN", "RETurn", 3, true, &Session::Engine::cmd_end},
    {"CLEAR", "CLEar", 3, true, &Session::Engine::cmd_clear},
    {"HELP", "HELp", 3, false, &Session::Engine::cmd_help},
    {"MNCONTOUR", "MNContour", 3, true, &Session::Engine::cmd_unavailable},
    {"STOP", "STOp", 3, true, &Session::Engine::cmd_end},
    {"JUMP", "JUMp", 3, true, &Session::Engine::cmd_unavailable},
};

const CommandEntry* find_command(const std::string& word) {
    for (const CommandEntry& e : kCommandTable)
        if (word.compare(0, e.abbrev, e.name, e.abbrev) == 0 && word.size() >= e.abbrev)
            return &e;
    return nullptr;
}

// Words of earlier releases: the word to use now, and the command run in
// their place (none: refused).
struct Obsolete {
    // w3 is the first three letters of the old word. now is the advice printed. exec is the word
    // run in its place, and null means the command is refused.
    const char* w3;
    const char* now;
    const char* exec;
};
const Obsolete kObsolete[] = {{"COV", "SHOW COVARIANCE", nullptr},
                              {"PRI", "SET PRINT", "SET PRINT"},
                              {"GRA", "SET GRAD", "SET GRAD"},
                              {"MAT", "SHOW COVARIANCE", "SHOW COV"},
                              {"ERR", "SET ERRDEF", "SET ERRDEF"},
                              {"LIM", "SET LIMITS", "SET LIMITS"},
                              {"PUN", "SAVE", "SAVE"}};

const char* const kHelpText[] = {
    " ==>List of MINUIT Interactive commands:",
    "  CLEAr     Reset all parameter names and values undefined",
    "  CALL fcn  Call FCN with the given IFLAG",
    "  END       End of a data block; a new block follows",
    "  EXIT      Exit from MINUIT",
    "  FIX       Fix the listed parameters",
    "  HESse     Calculate the error matrix",
    "  IMProve   Search for a new minimum around the current one",
    "  MIGrad    Minimize by the variable-metric method",
    "  MINImize  MIGRAD, with SIMPLEX if MIGRAD fails",
    "  MINOs     Exact (non-linear) parameter error analysis",
    "  RELease   Make fixed parameters variable again",
    "  REStore   Release the last (1) or all (0) fixed parameters",
    "  RETurn    Return to the calling program",
    "  SEEk      Monte Carlo search for a minimum",
    "  SET xxx   Set ERRordef, PRIntout, STRategy, LIMits, PARameter,",
    "            EPSmachine, TITle, WARnings, NOWarnings, GRAdient, NOGradient",
    "  SHOw xxx  Show PARameters, COVariance, CORrelations, ERRordef, ...",
    "  SIMplex   Minimize by the simplex method",
    "  STOP      Same as EXIT",
};

// A missing number reads as 0. Callers apply their defaults only to positive values, so 0 and
// negative numbers also select the default.
double arg_or_zero(const Command& c, size_t i) { return i < c.args.size() ? c.args[i] : 0.0; }

}  // namespace

Next Session::Engine::execute(const Command& c) {
    const CommandEntry* cmd = find_command(c.word);
    // Words not in the table go to the list of old words, and then to the unknown-command count.
    if (!cmd) return obsolete_or_unknown(c);
    // Common set-up: call limit, tolerance, step name.
    long n = npar;
    // This runs for every matched command, SET and SHOW included. The first number, when positive,
    // is the call limit; otherwise the default is 200+100n+5n². For example, n=3 gives 545.
    nfcnmx = arg_or_zero(c, 0) > 0.0 ? iarg(c.args[0]) : 200 + 100 * n + 5 * n * n;
    // A positive second number is the tolerance; otherwise the default is 0.1*UP. For example,
    // UP=0.5 gives 0.05.
    epsi = arg_or_zero(c, 1) > 0.0 ? c.args[1] : 0.1 * up;
    isw1 = 0;
    // Only commands marked names_step record their spelling and the current call count for the
    // status line.
    if (cmd->names_step) {
        cfrom = cmd->from;
        nfcnfr = nfcn;
    }
    return (this->*cmd->run)(c);
}

Next Session::Engine::obsolete_or_unknown(const Command& c) {
    const std::string& w = c.word;
    std::string w3 = w.substr(0, std::min<size_t>(3, w.size()));
    for (const Obsolete& o : kObsolete) {
        // Only the first three letters are compared. Each exec word is matched by a table entry,
        // so the recursive execute call returns without coming back here.
        if (w3 != o.w3) continue;
        line(" OBSOLETE COMMAND: " + w + "      PLEASE USE: " + o.now);
        if (!o.exec) {
            line(" ABOVE COMMAND IS ILLEGAL.   IGNORED");
            return Next::Go;
        }
        // The original numbers are kept with the replacement word. For example, an old "PRINTOUT
        // 2" runs as "SET PRINT" with args {2}.
        Command c2 = c;
        c2.word = o.exec;
        return execute(c2);
    }
    line("           UNKNOWN COMMAND IGNORED:" + rtrim_copy(c.raw));
    // Shares nbad and its limit of 100 with the numeric format errors in command_loop.
    if (++nbad > 100) {
        line(" TOO MANY UNRECOGNIZED COMMANDS. NEW DATA BLOCK.");
        return Next::NewBlock;
    }
    return Next::Go;
}

// MIGRAD, and MINIMIZE: MIGRAD with SIMPLEX when MIGRAD fails.
Next Session::Engine::variable_metric(const char* name, bool with_simplex) {
    if (npar == 0) {
        line(std::string(" THERE ARE NO VARIABLE PARAMETERS. ") + name + " IGNORED.");
        return Next::Go;
    }
    // Overrides the step name set by execute while the method runs. For MINIMIZE, the name is
    // replaced after minimize returns.
    cfrom = "MIGRAD  ";
    if (with_simplex) {
        minimize(nfcnmx, epsi);
        cfrom = "MINImize";
    } else {
        migrad(nfcnmx, epsi);
    }
    return Next::Go;
}

Next Session::Engine::cmd_minimize(const Command&) { return variable_metric("MINIMIZE", true); }

Next Session::Engine::cmd_migrad(const Command&) { return variable_metric("MIGRAD", false); }

Next Session::Engine::cmd_simplex(const Command&) {
    // With no variable parameters the command returns silently, as HESSE, MINOS, IMPROVE and SEEK
    // also do.
    if (npar == 0) return Next::Go;
    cfrom = "SIMPLEX ";
    simplex(nfcnmx, epsi);
    return Next::Go;
}

Next Session::Engine::cmd_hesse(const Command&) {
    if (npar == 0) return Next::Go;
    cfrom = "HESSE   ";
    // The function value is recomputed at the current point first when it is unknown or not
    // finite.
    if (amin == UNDEFI || !std::isfinite(amin)) amin_at_x();
    hesse();
    werr_update();
    exin_all();
    // The parameter table prints at level 0 and above. The matrix prints only at level 1 and
    // above.
    if (iprint >= 0) prin(2, amin);
    if (iprint >= 1) matout(true, true);
    return Next::Go;
}

Next Session::Engine::cmd_minos(const Command& c) {
    if (npar == 0) return Next::Go;
    std::vector<int> which;
    // The first number is the call limit, already used by execute. Numbers 2..7 list up to six
    // parameters, and a 0 ends the list. For example, "MINOS 1000 2 5" gives which {2,5}. An empty
    // list is passed when no parameters are named.
    for (size_t i = 1; i < c.args.size() && i <= 6; ++i) {
        int k = iarg(c.args[i]);
        if (k == 0) break;
        which.push_back(k);
    }
    cfrom = "MINOS   ";
    minos(nfcnmx, which);
    return Next::Go;
}

Next Session::Engine::cmd_improve(const Command& c) {
    if (npar == 0) return Next::Go;
    if (amin == UNDEFI) amin_at_x();
    // The first number is the call limit. A positive second number is the number of tries;
    // otherwise npar+4 is used.
    int ntries = arg_or_zero(c, 1) > 0.0 ? iarg(c.args[1]) : npar + 4;
    cfrom = "IMProve ";
    bool found = improve(nfcnmx, ntries);
    if (found) {
        long n = npar;
        nfcnfr = nfcn;
        // After a new minimum is found, MINIMIZE runs with the default call limit and tolerance,
        // not with the numbers given to IMPROVE.
        minimize(200 + 100 * n + 5 * n * n, 0.1 * up);
    } else {
        exin_all();
        werr_update();
        if (iprint >= 0) prin(5, amin);
    }
    return Next::Go;
}

Next Session::Engine::cmd_seek(const Command& c) {
    if (npar == 0) return Next::Go;
    long n = npar;
    // Without a positive first number, the failure limit is 100+20n; for example, n=3 gives 160.
    // The spread defaults to 3.
    long maxfail = arg_or_zero(c, 0) > 0.0 ? iarg(c.args[0]) : 100 + 20 * n;
    double devs = arg_or_zero(c, 1) > 0.0 ? c.args[1] : 3.0;
    seek(maxfail, devs);
    return Next::Go;
}

Next Session::Engine::cmd_fix(const Command& c) {
    if (c.args.empty()) line(" FIX:  NO PARAMETERS REQUESTED");
    // Each number is passed to fix in the order given, and the errors are updated once afterwards.
    for (double a : c.args) fix(iarg(a));
    werr_update();
    return Next::Go;
}

Next Session::Engine::cmd_release(const Command& c) {
    if (c.args.empty()) line(" RELEASE:  NO PARAMETERS REQUESTED");
    for (double a : c.args) release(iarg(a));
    return Next::Go;
}

Next Session::Engine::cmd_restore(const Command& c) {
    // A missing number reads as 0, so RESTORE alone releases every parameter on fixstack.
    int a = iarg(arg_or_zero(c, 0));
    if (a == 0) {
        // Iterates a copy from the last element to the first, so changes release makes to fixstack
        // do not affect the loop. Parameters are released in reverse order of fixing.
        std::vector<int> all = fixstack;
        for (auto it = all.rbegin(); it != all.rend(); ++it) release(*it);
    } else if (a == 1) {
        if (!fixstack.empty()) release(fixstack.back());
    } else {
        line(" IGNORED.  UNKNOWN ARGUMENT:" + ifield(a, 4));
    }
    return Next::Go;
}

Next Session::Engine::cmd_call_fcn(const Command& c) {
    // A missing number gives IFLAG 0. The function is called at the current external values.
    int iflag = iarg(arg_or_zero(c, 0));
    exin_all();
    std::array<double, MAXEXT> xval = external_values();
    double f = UNDEFI;
    fcn(npar, gin.data(), f, xval.data(), iflag);
    ++nfcn;
    // Only a value the function actually set is used. It becomes amin when amin is unknown or when
    // it is lower and finite.
    if (f != UNDEFI) {
        if ((amin == UNDEFI || f < amin) && std::isfinite(f)) {
            amin = f;
            if (iprint >= 0 && iflag <= 5) prin(5, amin);
        }
        // Recording an IFLAG=3 value lets a later END skip its own IFLAG=3 call while the minimum
        // is unchanged.
        if (iflag == 3) fval3 = f;
    }
    // IFLAG above 5 resets the function state through reset_function, whether or not a value was
    // returned.
    if (iflag > 5) reset_function();
    return Next::Go;
}

// The full word is passed, because the option is read from its characters 4..10.
Next Session::Engine::cmd_set(const Command& c) { return do_set(c, c.word); }

Next Session::Engine::cmd_show(const Command& c) {
    do_show(c.word, c);
    return Next::Go;
}

Next Session::Engine::cmd_top(const Command&) {
    blank();
    return Next::Go;
}

Next Session::Engine::cmd_clear(const Command&) {
    clear_all();
    line(" MINUIT MEMORY CLEARED. NO PARAMETERS NOW DEFINED.");
    return Next::Go;
}

Next Session::Engine::cmd_help(const Command&) {
    for (const char* l : kHelpText) line(l);
    return Next::Go;
}

Next Session::Engine::cmd_save(const Command&) {
    line(" UNIT  7 IS NOT OPENED.");
    return Next::Go;
}

// END, EXIT, RETURN and STOP.  What happens is decided by the words found
// inside the command word, so the abbreviation STO behaves like END.
Next Session::Engine::cmd_end(const Command& c) {
    const std::string& w = c.word;
    Next what = Next::NewBlock;
    // Substring tests, checked in order: STOP, then EXI, then RET. Anything else, such as END, or
    // STO (which lacks the full STOP), starts a new block.
    if (w.find("STOP") != std::string::npos) what = Next::Stop;
    else if (w.find("EXI") != std::string::npos) what = Next::Exit;
    else if (w.find("RET") != std::string::npos) what = Next::Return;
    // ending may call the user function with IFLAG=3 first. Its result is the same what.
    ending(c, what);
    if (what == Next::Stop || what == Next::Exit)
        line(" ..........MINUIT TERMINATED BY MINUIT COMMAND: " + w);
    else if (what == Next::Return)
        line(" ..........MINUIT TERMINATED AND RETURNS TO USER PROGRAM.");
    return what;
}

// SCAN, CONTOUR, MNCONTOUR, JUMP, STANDARD.
Next Session::Engine::cmd_unavailable(const Command& c) {
    line(" COMMAND " + c.word + " IS NOT AVAILABLE IN THIS MINIMISER. IGNORED.");
    return Next::Go;
}

// SET PARAMETER k value: a new value for a defined parameter; the minimum,
// its matrix and the MINOS errors are forgotten.
void Session::Engine::set_parameter_value(const Command& c) {
    // Needs a defined parameter number in 1..MAXEXT and a value as the second number. For example,
    // "SET PAR 3 2.5" sets parameter 3 to 2.5.
    int k = iarg(c.args.empty() ? 0.0 : c.args[0]);
    if (c.args.size() < 2 || k < 1 || k > MAXEXT || p[k].kind == Kind::Undefined) {
        line(" UNDEFINED PARAMETER NUMBER.  IGNORED.");
        return;
    }
    flush_internal();
    double v = c.args[1];
    ExtPar& e = p[k];
    e.u = v;
    // Variable and fixed parameters get their internal value from the new external one through
    // internal_from_u. A constant's internal value is set equal to the new value directly.
    if (e.kind == Kind::Variable || e.kind == Kind::Fixed) {
        internal_from_u(k);
    } else {
        e.xint = v;
    }
    relist();
    // The new point has no known function value. EDM, the matrix state (capped at 1), convergence
    // and every MINOS error are reset to match.
    amin = UNDEFI;
    edm = BIGEDM;
    isw2 = std::min(isw2, 1);
    isw4 = 0;
    for (int j = 1; j <= MAXEXT; ++j) { p[j].erp = 0.0; p[j].ern = 0.0; }
    cfrom = "SET PARM";
    nfcnfr = nfcn;
    cstatu = "NEW VALUES";
}

// The limits of parameter k removed (remove) or set to lo..hi; its internal
// step follows from its current step in external units.
void Session::Engine::limit_parameter(int k, bool remove, double lo, double hi) {
    ExtPar& e = p[k];
    // The current step in external units, to re-derive internal steps.
    double cext = std::fabs(dxdi(k, e.xint));
    // The step in external units is the current error when positive. Otherwise it is |dirin|
    // scaled by |dx/dint|, or by 1 when that is 0. For example, dirin 0.2 with a derivative of 0.5
    // gives 0.1.
    double wext = e.werr > 0.0 ? e.werr : std::fabs(e.dirin) * (cext > 0 ? cext : 1.0);
    double u = e.u;
    if (remove) {
        if (e.lim && iprint >= 1) line(" LIMITS REMOVED FROM PARAMETER" + ifield(k, 4));
        e.lim = false;
        e.alim = e.blim = 0.0;
        // Without limits, the internal value is the external one, so it is copied from u and the
        // external step serves directly.
        e.xint = u;
        e.dirin = wext;
        // An existing gradient step is kept as its magnitude; a zero one becomes 0.1 of the
        // external step.
        e.gstep = std::fabs(e.gstep) > 0 ? std::fabs(e.gstep) : 0.1 * wext;
        return;
    }
    e.lim = true;
    // Limits are stored in order whichever way they were given. For example, lo 5 and hi 1 give
    // 1..5.
    e.alim = std::min(lo, hi);
    e.blim = std::max(lo, hi);
    if (iprint >= 1)
        line(" PARAMETER" + ifield(k, 3) + " LIMITS SET TO" + gfield(e.alim, 15, 5) +
             gfield(e.blim, 15, 5));
    internal_from_u(k);
    double c2 = std::fabs(dxdi(k, e.xint));
    // The internal step maps the external step through the derivative at the new internal point,
    // capped at 1. It is 0.5 when the derivative is at most 1e-12. For example, wext 0.1 and a
    // derivative of 0.5 give 0.2.
    double din = c2 > 1e-12 ? wext / c2 : 0.5;
    e.dirin = std::min(din, 1.0);
    // Stored negative. Its magnitude is 0.1*dirin or 8*epsma2*|xint|, whichever is larger, capped
    // at 0.5. For example, dirin 0.2 with a small xint gives -0.02.
    e.gstep = -std::min(std::max(0.1 * e.dirin, 8.0 * epsma2 * std::fabs(e.xint)), 0.5);
}

// SET LIMITS k lo hi: limits for one parameter, or for every variable one
// when k is 0; without two different limits they are removed.
void Session::Engine::set_limits(const Command& c) {
    auto arg = [&](size_t i) { return i < c.args.size() ? c.args[i] : 0.0; };
    int k0 = iarg(arg(0));
    std::vector<int> ks;
    // Number 0 applies the change to variable parameters only. A single parameter may also be
    // fixed, but not undefined or constant.
    if (k0 == 0) {
        for (int k = 1; k <= MAXEXT; ++k)
            if (p[k].kind == Kind::Variable) ks.push_back(k);
    } else if (k0 < 1 || k0 > MAXEXT || p[k0].kind == Kind::Undefined ||
               p[k0].kind == Kind::Constant) {
        line(" PARAMETER" + ifield(k0, 4) + " IS NOT VARIABLE.  IGNORED.");
        return;
    } else {
        ks.push_back(k0);
    }
    double lo = arg(1), hi = arg(2);
    flush_internal();
    // Fewer than three numbers, or equal limits, remove the limits. For example, "SET LIM 2 0 10"
    // sets 0..10, and "SET LIM 2" removes them.
    for (int k : ks) limit_parameter(k, c.args.size() < 3 || lo == hi, lo, hi);
    relist();
    reset_function();
    cfrom = "SET LIM ";
    nfcnfr = nfcn;
    cstatu = "NEW LIMITS";
}

// SET ERRDEF up: a new error definition (1 when not positive).  The MINOS
// errors are forgotten and the parabolic ones scaled to it.
void Session::Engine::set_error_definition(double a) {
    // The errors are formed from UP times curvatures and steps: an UP beyond
    // single precision (or not a number) would leave them meaningless or not
    // finite, so the deck stops at the command that sets it.
    if (!(a <= kMaxErrorDefinition))
        korva::error_stop(" *** ERROR IN SET ERRDEF: UP =" + efield(a, 12, 4) +
                          " IS BEYOND SINGLE PRECISION: THE ERRORS CANNOT BE FORMED FROM IT");
    // A value of 0 or below becomes 1. The same value as now changes nothing, so the MINOS errors
    // are kept.
    double nu = a <= 0.0 ? 1.0 : a;
    if (nu == up) return;
    double ratio = nu / up;
    up = nu;
    for (int k = 1; k <= MAXEXT; ++k) { p[k].erp = 0.0; p[k].ern = 0.0; }
    if (isw2 >= 1) {
        werr_update();
    } else {
        // Without a matrix, the errors scale with the square root of the ratio. For example, UP
        // going from 1 to 4 doubles every error.
        for (double& v : werr) v *= std::sqrt(ratio);
        flush_internal();
    }
}

// The switches that take at most one number.  False when op is none of them.
bool Session::Engine::set_switch(const std::string& op, double a) {
    // Returns true for every option handled here, including those it accepts without doing
    // anything. do_set prints the illegal-command line only when this returns false.
    if (op == "PRI") {
        iprint = iarg(a);
    } else if (op == "NOG") {
        usergrad = false;
    } else if (op == "GRA") {
        // The gradient check gets true only when the first number is exactly 1.
        check_gradient(iarg(a) == 1);
    } else if (op == "INP") {
        line(" SET INPUT IS NOT SUPPORTED: ALL INPUT COMES FROM THE PRIMARY INPUT. IGNORED.");
    } else if (op == "WID" || op == "LIN" || op == "PAG" || op == "OUT" || op == "BAT" ||
               op == "INT" || op == "NOD" || op == "DEB") {
        // Page layout, output unit, mode and debug switches: nothing to change here.
    } else if (op == "NOW") {
        warnings = false;
    } else if (op == "WAR") {
        warnings = true;
        // Turning warnings back on prints the buffered warnings and empties the buffer.
        if (!warnbuf.empty()) {
            line(" LAST WARNINGS:");
            for (const auto& s : warnbuf) line(" " + s);
            warnbuf.clear();
        }
    } else if (op == "RAN") {
        long sd = iarg(a);
        // Only a positive number replaces the seed, so 0 or a missing number keeps the current
        // seed.
        if (sd > 0) seed = sd;
    } else {
        return false;
    }
    return true;
}

// SET STRATEGY and SET EPSMACHINE.
void Session::Engine::set_strategy(double a) {
    // The number is clamped into 0..2. For example, 5 gives 2 and -1 gives 0.
    istrat = std::clamp(iarg(a), 0, 2);
    if (iprint >= 1) {
        blank();
        line(" NOW USING STRATEGY " + ifield(istrat, 2) + ": " + kStrategyText[istrat]);
        blank();
    }
}

void Session::Engine::set_machine_precision(double e) {
    // Accepted only when strictly between 0 and 0.1. For example, 1e-14 gives epsma2 1e-7. The
    // message shows the value now in use, so a refused number is followed by the old value.
    if (e > 0.0 && e < 0.1) {
        epsmac = e;
        epsma2 = std::sqrt(e);
    }
    line(" FLOATING-POINT NUMBERS ASSUMED ACCURATE TO" + efield(epsmac, 12, 3));
}

Next Session::Engine::do_set(const Command& c, const std::string& word) {
    // The option comes from characters 4..10 of the word, so "SET ERRDEF 0.5" selects ERR. An
    // unknown option lists every name in kOptions.
    int opt_i = find_option(word);
    const double a0 = c.args.empty() ? 0.0 : c.args[0];
    if (opt_i < 0) {
        line(" THE COMMAND: " + word + " IS UNKNOWN.");
        std::string l = " THE FORMAT OF THE SET COMMAND IS: SET xxx  WHERE xxx IS ONE OF:";
        line(l);
        std::string o = " ";
        for (const char* s : kOptions) o += std::string(s) + " ";
        line(rtrim_copy(o));
        return Next::Go;
    }
    std::string op = kOptions[opt_i];
    if (op == "PAR") set_parameter_value(c);
    else if (op == "LIM") set_limits(c);
    else if (op == "ERR") set_error_definition(a0);
    else if (op == "STR") set_strategy(a0);
    else if (op == "EPS") set_machine_precision(a0);
    else if (op == "TIT") return read_title() ? Next::Go : Next::EndOfInput;
    else if (!set_switch(op, a0)) line(" ABOVE COMMAND IS ILLEGAL.   IGNORED");
    return Next::Go;
}

void Session::Engine::do_show(const std::string& word, const Command& c) {
    (void)c;
    int opt_i = find_option(word);
    if (opt_i < 0) {
        line(" THE COMMAND: " + word + " IS UNKNOWN.");
        std::string o = " ";
        for (const char* s : kOptions) o += std::string(s) + " ";
        line(rtrim_copy(o));
        return;
    }
    std::string op = kOptions[opt_i];
    // The three parameter displays first compute the function value at the current point when it
    // is unknown.
    if ((op == "FCN" || op == "PAR" || op == "LIM") && amin == UNDEFI && npar >= 0) amin_at_x();
    if (op == "FCN") {
        status_lines(amin);
    } else if (op == "PAR") {
        prin(5, amin);
    } else if (op == "LIM") {
        prin(1, amin);
    } else if (op == "COV") {
        matout(true, true);
    } else if (op == "COR") {
        matout(false, true);
    } else if (op == "PRI") {
        line(" ALLOWED PRINT LEVELS ARE -1,0,1,2,3.  CURRENT VALUE IS" + ifield(iprint, 3));
    } else if (op == "GRA" || op == "NOG") {
        line(usergrad ? " USER-CALCULATED DERIVATIVES (SET GRAD) ARE USED."
                      : " NUMERICAL DERIVATIVES CALCULATED BY MINUIT (SET NOGRAD).");
    } else if (op == "ERR") {
        line(" ERRORS CORRESPOND TO FUNCTION CHANGE OF" + gfield(up, 13, 5));
    } else if (op == "STR") {
        line(" NOW USING STRATEGY " + ifield(istrat, 2) + ": " + kStrategyText[std::clamp(istrat, 0, 2)]);
    } else if (op == "EIG") {
        if (isw2 < 1) {
            line(" MATRIX NOT YET CALCULATED.");
        } else {
            Eigen::MatrixXd sc(npar, npar);
            for (int i = 0; i < npar; ++i)
                for (int j = 0; j < npar; ++j) sc(i, j) = V(i, j) / std::sqrt(V(i, i) * V(j, j));
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(sc, Eigen::EigenvaluesOnly);
            eigen_print(es.eigenvalues());
        }
    } else if (op == "EPS") {
        line(" FLOATING-POINT NUMBERS ASSUMED ACCURATE TO" + efield(epsmac, 12, 3));
    } else if (op == "MIN") {
        show_minos_table();
    } else if (op == "TIT") {
        line(" TITLE OF CURRENT TASK IS:" + title);
    } else if (op == "VER") {
        line(" THIS IS MINUIT VERSION:96.03");
    } else if (op == "WAR") {
        if (warnbuf.empty()) line(" THERE ARE NO BUFFERED WARNINGS.");
        // SHOW WARNINGS prints the buffer but leaves it full; only SET WARNINGS empties it.
        for (const auto& s : warnbuf) line(" " + s);
    } else if (op == "RAN") {
        line(" MINUIT RANDOM NUMBER SEED SET TO" + ifield(seed, 12));
    } else {
        line(" SHOW " + op + ": NOTHING TO SHOW.");
    }
}

// ---------------------------------------------------------------------------
// Session

Session::Session(const Fcn& fcn, korva::CardReader& in, Options opt)
    : e_(std::make_unique<Engine>(fcn, in, std::move(opt))) {}

Session::~Session() = default;

// Holds the text set by read_parameters or first_calls when a block ended as fatal.
const std::string& Session::fatal_message() const { return e_->fatal_msg; }

Ending Session::run() {
    Engine& e = *e_;
    e.line(" " + kStars75);
    e.line("  MINUIT RELEASE 96.03  INITIALIZED.   DIMENSIONS 100/ 50  EPSMAC=" +
           efield(e.epsmac, 10, 2));
    // Blocks run one after another until one ends with anything other than a request for a new
    // block. Both Go and EndOfInput end the run as EndOfInput.
    for (;;) {
        Next n = e.run_block();
        switch (n) {
        case Next::NewBlock: continue;
        case Next::Return: return Ending::Return;
        case Next::Exit: return Ending::Exit;
        case Next::Stop: return Ending::Stop;
        case Next::Fatal: return Ending::Fatal;
        case Next::EndOfInput:
        case Next::Go: return Ending::EndOfInput;
        }
    }
}

ParamInfo Session::param(int k) const {
    ParamInfo r;
    // A number outside 1..MAXEXT returns a default ParamInfo.
    if (k < 1 || k > MAXEXT) return r;
    const Engine& e = *e_;
    const ExtPar& q = e.p[k];
    r.name = rtrim_copy(q.name);
    r.value = q.u;
    r.limited = q.lim;
    r.lower = q.alim;
    r.upper = q.blim;
    switch (q.kind) {
    case Kind::Undefined: r.kind = ParamInfo::Undefined; r.name = "undefined"; break;
    case Kind::Constant: r.kind = ParamInfo::Constant; break;
    case Kind::Fixed: r.kind = ParamInfo::Fixed; break;
    case Kind::Variable: r.kind = ParamInfo::Variable; break;
    }
    if (q.kind == Kind::Variable) {
        // niofex gives the 1-based internal number of a variable parameter, which indexes werr
        // after subtracting 1.
        int i = e.niofex[k] - 1;
        r.internal = i + 1;
        r.error = e.werr[i];
        // The global correlation is reported only when isw2 is at least 2, and is 0 otherwise.
        r.global_cc = e.isw2 >= 2 ? q.globcc : 0.0;
    }
    // A MINOS error equal to UNDEFI marks a limit that was reached. It is reported as 0 with the
    // matching flag set.
    r.plus_at_limit = q.erp == UNDEFI;
    r.minus_at_limit = q.ern == UNDEFI;
    r.eplus = r.plus_at_limit ? 0.0 : q.erp;
    r.eminus = r.minus_at_limit ? 0.0 : q.ern;
    return r;
}

Status Session::status() const {
    const Engine& e = *e_;
    Status s;
    s.errdef = e.up;
    s.npari = e.npar;
    // nparx is the highest defined external number, found by scanning down from MAXEXT.
    for (int k = MAXEXT; k >= 1; --k)
        if (e.p[k].kind != Kind::Undefined) {
            s.nparx = k;
            break;
        }
    s.calls = e.nfcn;
    s.converged = e.isw4;
    // With no known function value, the minimum reads 0, EDM reads UP and the matrix state reads
    // 0.
    if (e.amin == UNDEFI) {
        s.fmin = 0.0;
        s.edm = e.up;
        s.istat = 0;
        return s;
    }
    s.fmin = e.amin;
    // An EDM still at BIGEDM is reported as UP.
    s.edm = e.edm == BIGEDM ? e.up : e.edm;
    s.istat = e.isw2;
    return s;
}

std::vector<double> Session::covariance() const {
    const Engine& e = *e_;
    std::vector<double> m;
    // Empty when no matrix exists or nothing is variable.
    if (e.isw2 < 1 || e.npar == 0) return m;
    m.resize(static_cast<size_t>(e.npar) * e.npar);
    for (int i = 0; i < e.npar; ++i)
        for (int j = 0; j < e.npar; ++j) {
            double ci = std::fabs(e.dxdi(e.nexofi[i], e.x[i]));
            double cj = std::fabs(e.dxdi(e.nexofi[j], e.x[j]));
            // Row-major, in internal order. Each entry is UP times the internal matrix entry times
            // the two derivatives of external by internal value. For example, UP 0.5, V 2 and both
            // derivatives 1 give 1.
            m[static_cast<size_t>(i) * e.npar + j] = e.up * e.V(i, j) * ci * cj;
        }
    return m;
}

double Session::correlation(int k1, int k2) const {
    const Engine& e = *e_;
    if (e.isw2 < 1 || k1 < 1 || k1 > MAXEXT || k2 < 1 || k2 > MAXEXT) return 0.0;
    // The arguments are external numbers. A parameter that is not variable gives a negative index
    // here, and the result is 0.
    int i = e.niofex[k1] - 1, j = e.niofex[k2] - 1;
    if (i < 0 || j < 0) return 0.0;
    double d = e.V(i, i) * e.V(j, j);
    // For example, V(i,i)=4, V(j,j)=9 and V(i,j)=3 give 3/6 = 0.5. A diagonal product of 0 or
    // below gives 0.
    return d > 0.0 ? e.V(i, j) / std::sqrt(d) : 0.0;
}

// ---------------------------------------------------------------------------

int mintio(const Fcn& fcn, korva::CardReader& in) { return mintio(fcn, in, Options{}); }

int mintio(const Fcn& fcn, korva::CardReader& in, const Options& opt) {
    Session s(fcn, in, opt);
    Ending end = s.run();
    switch (end) {
    // Only RETURN gives control back with 0. A fatal ending goes to error_stop with the stored
    // message, and every other ending goes to normal_stop.
    case Ending::Return: return 0;
    case Ending::Fatal: korva::error_stop(s.fatal_message());
    default: korva::normal_stop();
    }
}

}  // namespace korva::minuit

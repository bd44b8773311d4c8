// qelhost: starts the platform, loads the modules of the module directory and
// reports on them, or calls a routine of one module with arguments. This file
// reads the options and hands the rest of the command line to the command,
// found in the table below; each command is a file cmd_NAME.cpp.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/editor/command_table.h"
#include "platform/kernel/call_log.h"
#include "tools/qelhost/qelhost.h"

namespace {

using namespace qelhost;

// The help text is kept in two arrays because the editor's command table is printed between them:
// this one has to end with the heading of that table, and usage_options takes up after it. The
// text goes out through fputs, so a percent sign in it is printed as it stands, while quotes and
// backslashes need escaping. The limits and exit statuses it quotes are written by hand, so a
// changed limit must be changed here too; for the 16 MiB of list files a static_assert in
// list_files.h is the reminder.
const char usage[] =
    "usage: qelhost [--module-dir DIR] [--root DIR] [--lib NAME=PATH[:ro]] [--option NAME=TEXT]\n"
    "               [--digits N] [--log] [--trace kernel] [--svg DIR] [--check-left] COMMAND\n"
    "\n"
    "Commands:\n"
    "  modules        load every module of the module directory and print, per\n"
    "                 module, its name, kind, release, build, date and whether\n"
    "                 its entry ran (with the number of functions a routine or\n"
    "                 window-method module registered, the vector of an\n"
    "                 appendage, the class of a component module)\n"
    "  new CLASS      load the component modules, make an instance of the\n"
    "                 component class CLASS (such as Risk) and end it again,\n"
    "                 printing each step, what is left and the host's log.\n"
    "                 The components a Risk instance makes (Methods,\n"
    "                 PortfolioDataSources, InstrumentTypes, CounterpartyTypes,\n"
    "                 MitigationTypes) are made by one: a Risk instance is made,\n"
    "                 asked for the component through its factory method\n"
    "                 (GetCounterpartyTypesInterface for CounterpartyTypes),\n"
    "                 the interface object it hands out released (which ends\n"
    "                 the component) and then the Risk instance ended, each\n"
    "                 step printed with its status\n"
    "  call [--via stub|forward|com|dispatch] CLASS METHOD [ARG...]\n"
    "                 load the component modules, make an instance of CLASS,\n"
    "                 call its method METHOD and end the instance. Each ARG is\n"
    "                 one parameter of the method, in the order of its method\n"
    "                 table: a text as given, @FILE the contents of a file, an\n"
    "                 integer parameter a whole decimal number. Prints\n"
    "                 \"METHOD: status N\" and the reply (list XML) as it is.\n"
    "                 --via chooses how the method is reached: stub (the\n"
    "                 default) calls its stub from the class's stub table;\n"
    "                 forward asks the engine for the instance's interface\n"
    "                 object and calls the method's forwarder in its operation\n"
    "                 table; com has the engine make the instance's COM object\n"
    "                 and calls the method's entry in its dual interface;\n"
    "                 dispatch calls it by name as an automation client does,\n"
    "                 through the COM object's IDispatch (GetIDsOfNames, whose\n"
    "                 names are case-blind, then Invoke with every ARG a text,\n"
    "                 which the object checks and converts). A method that is\n"
    "                 not public can be called only through its stub. Every\n"
    "                 road prints the same: com and dispatch turn the HRESULT\n"
    "                 back into the method's status (S_OK 0, 0x80040200 + N\n"
    "                 status N); any other HRESULT is printed by name and\n"
    "                 value (\"METHOD: E_FAIL 0x80004005\") and is a failure.\n"
    "                 A call the COM object refuses is told on standard error\n"
    "                 as \"METHOD: WHAT (NAME 0xHRESULT)\", such as \"no such\n"
    "                 method (DISP_E_UNKNOWNNAME 0x80020006)\", and nothing is\n"
    "                 called.\n"
    "                 CLASS may be a component a Risk instance makes: it is\n"
    "                 made and ended as new makes and ends it, printing each\n"
    "                 step and the host's log, with the one call between;\n"
    "                 --via forward calls it through the interface object\n"
    "                 the factory handed out, com and dispatch through the\n"
    "                 component's COM object, and Init (Risk's to call, with\n"
    "                 its request handle) is refused on every road.\n"
    "                 Exit status: 0 the method answered 0 (and its reply,\n"
    "                 if any, status 0); 1 the class, the method or an\n"
    "                 argument cannot be used, or the method or its reply\n"
    "                 answered another status, told on standard error (--log\n"
    "                 shows the host's log, such as a method that is not\n"
    "                 built yet); 2 a malformed command line.\n"
    "  run SCRIPT [--via stub|forward|com|dispatch] [--stop-on-error]\n"
    "                 call methods of one instance as the lines of SCRIPT say:\n"
    "                 \"class NAME\" as the first line chooses the class (default\n"
    "                 Risk), then each line is METHOD ARG... with the words\n"
    "                 parted by blanks; \"...\" keeps blanks in a word (\\\" and\n"
    "                 \\\\ inside are \" and \\), @FILE is a file beside the script,\n"
    "                 # begins a comment line. Each reply is printed as call\n"
    "                 prints it; a line ending in \"> FILE\" writes its reply to\n"
    "                 FILE instead, a path text under --root (C:\\out\\reply.xml),\n"
    "                 and prints only its status line. A failing call or a bad\n"
    "                 line is told with its line number, and the script goes on\n"
    "                 unless --stop-on-error. --via as for call, for every line.\n"
    "                 With Risk, a line COMPONENT.METHOD ARG... (such as\n"
    "                 CounterpartyTypes.GetCounterpartyTypeNames \"\" @names.xml)\n"
    "                 calls a method of a component the instance makes: the\n"
    "                 first such line asks for it through its factory (whose\n"
    "                 status and interface object are printed) and the\n"
    "                 component is held to the end of the script; a factory\n"
    "                 that fails is told on its line, and later lines of that\n"
    "                 component are refused with the same reason. \"release\n"
    "                 NAME\" (NAME Risk or a component) gives the script's hold\n"
    "                 back and prints \"release NAME: status N\"; later lines\n"
    "                 naming it are refused (\"NAME was released at line N\"),\n"
    "                 but a component held keeps working after release Risk.\n"
    "                 A class line cannot name such a component.\n"
    "                 Exit status: 0 every call, reply and release answered\n"
    "                 0; 1 a call failed, a line was bad or refused, or the\n"
    "                 script cannot be read; 2 a malformed command line.\n"
    "                 A first line \"module NAME\" (qelriskg or qelrisky)\n"
    "                 makes the script call the window methods of one object\n"
    "                 of that module, init before its first line and term\n"
    "                 after its last (each printed with its result). A line\n"
    "                 is then one of:\n"
    "                   METHOD ARG...   a window method, as wm calls it (a\n"
    "                                   --list FILE beside the script)\n"
    "                   windows         the window table and the frame view\n"
    "                                   of each open window\n"
    "                   close ID|ENTRY  window ID, or the newest open window\n"
    "                                   of frame ENTRY, closed as a user\n"
    "                                   closes it\n"
    "                   answer ENTRY PATH=VALUE...\n"
    "                                   what the next run of the modal frame\n"
    "                                   ENTRY writes, in order, such as\n"
    "                                   answer YLDCURVE RC=0 RC_MSG=done\n"
    "                   set ID|ENTRY PATH=VALUE...\n"
    "                                   items of the lists of an open window\n"
    "                                   set as a user sets them\n"
    "                   lists           every list read for --list so far,\n"
    "                                   as list XML (they live until the\n"
    "                                   object ends: a module may keep them)\n"
    "                 PATH is item names joined by \"/\" from the frame's\n"
    "                 argument list, an integer item that holds a list id\n"
    "                 leading into that list (RSKGYLD/BONDS/YLD2/ATTR/EDITED);\n"
    "                 VALUE is a number when it reads as one, else a text;\n"
    "                 @FILE.xml replaces the items of the sublist PATH names\n"
    "                 by those of a list file beside the script. A method\n"
    "                 that answers another result or return code than 0, or\n"
    "                 a line that is bad or refused, is told with its line\n"
    "                 number and fails the run (exit status 1).\n"
    "  typeinfo CLASS\n"
    "                 print the interface of CLASS as the automation registry\n"
    "                 holds it: \"class NAME\", \"interface {IID}\", \"library\n"
    "                 NAME {LIBID} version MAJOR.MINOR\", \"methods N\", then one\n"
    "                 line per public method in DISPID order: its DISPID, name,\n"
    "                 parameters with their kinds and its result kind, such as\n"
    "                 36 SetObjectWCreate(createFlag integer, inputXML text, methodName text) -> text\n"
    "                 CLASS may be Risk or a component a Risk instance makes.\n"
    "  services       print every host service the modules can call, one per\n"
    "                 line: vector/slot, name, and the platform unit that\n"
    "                 serves it, or \"trap\" where the platform does not yet\n"
    "  routine [--session FILE] [--show] MODULE NUMBER ARG...\n"
    "                 load MODULE, call its routine NUMBER (1: the first it\n"
    "                 registered) with the arguments in order, and print what\n"
    "                 the routine returned, every result argument and every\n"
    "                 list afterwards as list XML. Each ARG is one of:\n"
    "                   --list FILE.xml  a host list read from a list-XML file,\n"
    "                                    a regular file of at most 16 MiB\n"
    "                   --num X          a number; --num . a missing number\n"
    "                   --text T         a character value\n"
    "                   --char C         one character (a mode letter)\n"
    "                   --id N           a list identifier; --id . or --id new\n"
    "                                    a missing one (the routine may store\n"
    "                                    the identifier of a list it made)\n"
    "                   --result         a numeric result\n"
    "                   --result-text    a character result\n"
    "                 Exit status: 0 the routine ran, returned 0 and set no\n"
    "                 numeric result below 0; 3 it ran but set a numeric\n"
    "                 result below 0 (a return code that reports a failure,\n"
    "                 such as -998 invalid input); 1 the module, the routine\n"
    "                 or a list file cannot be used, or the routine returned\n"
    "                 a status (-2003 too few arguments, -2004 too many, -2006\n"
    "                 one of the wrong kind); 2 a malformed command line.\n"
    "                 --session FILE plays FILE in the host's editor while\n"
    "                 the routine runs (the action editor of qelacte), as a\n"
    "                 user at a screen: the file is read whole first (a line\n"
    "                 that is no step is told with its number, and nothing is\n"
    "                 called), then each step is queued with its line. Words\n"
    "                 are parted as in run scripts (\"...\" keeps blanks, #\n"
    "                 begins a comment line). A step is one of:\n"
    "                   type TEXT        append a line to the text\n"
    "                   line N TEXT      replace line N\n"
    "                   delete N [M]     delete lines N to M\n"
    "                   cmd CODE|WORD [ARG...]\n"
    "                                    a command: a number is its code, a\n"
    "                                    word goes as typed (the command\n"
    "                                    table below gives its code, -1 for\n"
    "                                    another word) with the words after\n"
    "                                    it, joined by one blank, as its\n"
    "                                    argument: cmd INCLUDE ?\n"
    "                   answer ENTRY PATH=VALUE...\n"
    "                                    what the next run of the modal\n"
    "                                    frame ENTRY writes, as in run\n"
    "                                    scripts: answer MSGDLG RC=2\n"
    "                   set ID|ENTRY PATH=VALUE...\n"
    "                   close ID|ENTRY   as in run scripts, by the user\n"
    "                   file PATH        the file dialog's next answer;\n"
    "                   file cancel      its next cancel\n"
    "                   windows          the window table and each open\n"
    "                                    window's lists\n"
    "                   show             the editor's text\n"
    "                   qelbld answer N  what the build step (STORE) answers\n"
    "                                    next: 98 built, 192 not written,\n"
    "                                    210 nothing to write, or another\n"
    "                                    message number of table 146\n"
    "                   qelbld fail-load the next load of the build step\n"
    "                                    fails\n"
    "                 TEXT is the rest of the line (a TEXT that begins with\n"
    "                 \" is one quoted word, which keeps its blanks). Edits,\n"
    "                 answers, set, close, file and qelbld take effect before\n"
    "                 the next cmd. Each step is printed with its line when\n"
    "                 the editor reaches it; at each end of a pass the command\n"
    "                 it answered, each dialog asked (its frame, title,\n"
    "                 message lines, buttons and the answer taken) and the\n"
    "                 message line when it changed; the text after every step\n"
    "                 with --show, else once when the editor closed; then the\n"
    "                 display event log and what routine prints. Exit status\n"
    "                 1 (told with the line) also for a session that could\n"
    "                 not be followed: an edit, set or close refused, a modal\n"
    "                 frame run with no answer queued, the editor still open\n"
    "                 when the steps ran out (it gets CANCEL, 3030: nothing\n"
    "                 is saved), or steps left unused.\n"
    "  wm MODULE METHOD [ARG...]\n"
    "                 load the display module MODULE (qelriskg or qelrisky),\n"
    "                 make an object of it, run its init, call its window\n"
    "                 method METHOD, run its term, and print each result: the\n"
    "                 method's return code and message, or its numeric\n"
    "                 answer (rskg_query: the id of the root list, then that\n"
    "                 list's frame view), the display calls it made, the host\n"
    "                 log lines it wrote, and the window table with the frame\n"
    "                 view of each open window. METHOD is a slot number or\n"
    "                 the method's name (rskg_open_display), case-blind; init\n"
    "                 and term are qelhost's to run. The return code and the\n"
    "                 message are passed by qelhost; each ARG is one more\n"
    "                 argument:\n"
    "                   --text T         a character value\n"
    "                   --int N          a number the method reads as an\n"
    "                                    integer\n"
    "                   --id N           a list identifier\n"
    "                   --list FILE.xml  a host list read as routine --list\n"
    "                                    reads it\n"
    "                   --object         a second object of the module, with\n"
    "                                    a frame environment of its own\n"
    "                 Exit status: 0 the method answered 0 with return code\n"
    "                 0; 3 it answered 0 with another return code; 1 the\n"
    "                 module, the method or an argument cannot be used, or\n"
    "                 the method answered another result (a status of its\n"
    "                 argument unpacking printed with its meaning, -2003 too\n"
    "                 few arguments); 2 a malformed command line.\n"
    "  lib schema dataset|catalog\n"
    "                 print the script that makes a data-set member (without\n"
    "                 its obs table) or an empty catalog member (without its\n"
    "                 qel_member row), for the sqlite3 shell\n"
    "  lib import [--replace] [--label TEXT] [--format VAR=FORMAT]...\n"
    "             [--var-label VAR=TEXT]... FILE.csv MEMBER\n"
    "                 write the data set MEMBER from a CSV file whose first row\n"
    "                 names the variables: a column is numeric when every\n"
    "                 non-empty cell is a number or a missing value (., .A-.Z,\n"
    "                 ._), else character as long as its longest value. MEMBER\n"
    "                 is LIBRARY\\NAME (a path text under --root, the directory\n"
    "                 made when missing) or LIBREF.NAME (a libref of --lib).\n"
    "                 --label is the data set's label, --format VAR=FORMAT a\n"
    "                 variable's format (D8., F5., DATE9., $8.) and --var-label\n"
    "                 VAR=TEXT its label, each at most once. Exit status 1 for a\n"
    "                 refused file, member or option (a variable that is not a\n"
    "                 column, a text that is no format), with nothing written.\n"
    "  lib ls LIBRARY\n"
    "                 list the members of LIBRARY (a path text under --root or a\n"
    "                 libref of --lib) in name order, one line each: name,\n"
    "                 kind, and for data sets and views the rows, variables and\n"
    "                 label, or why the member cannot be read. Files that are\n"
    "                 not members (other names, writers' temporaries) are left\n"
    "                 out. Exit status 1 for a library that is not there.\n"
    "  lib dump [--rows N] MEMBER\n"
    "                 print the data set MEMBER (as lib import names it): its\n"
    "                 label, its variables (number, name, type, length, format,\n"
    "                 label) and its rows as a table, the first N with --rows,\n"
    "                 read as a module reads them. Numbers are the host's best\n"
    "                 fit in 12 characters; missing values ., .A-.Z, ._;\n"
    "                 infinities Inf and -Inf; texts without trailing blanks.\n"
    "                 Exit status 1 for a missing, damaged or foreign member.\n"
    "  lib check [--clean] [LIBRARY]\n"
    "                 check the files of LIBRARY (as lib ls names it), or of\n"
    "                 every library under --root without one, the WORK\n"
    "                 libraries of other processes included, changing nothing;\n"
    "                 one line each with the file and the reason: damaged\n"
    "                 members (refused at open or by SQLite's integrity\n"
    "                 check), members with a hot journal, foreign files (no\n"
    "                 member, or no member extension), names that are no member\n"
    "                 name, writers' temporaries (in use while their writer\n"
    "                 runs, else stale) and stale WORK libraries of processes\n"
    "                 that are gone. --clean removes stale temporaries and\n"
    "                 WORK libraries and rolls hot journals back, one line\n"
    "                 each, and tells what it left. Exit status 0 and one\n"
    "                 line for nothing found (or left), 1 when a line tells a\n"
    "                 file.\n"
    "  lib put-entry LIBREF.CATALOG.ENTRY.TYPE FILE.xml\n"
    "                 write the list of a list-XML file (read as routine\n"
    "                 --list reads it, at most 16 MiB) as the list entry\n"
    "                 ENTRY of type TYPE in the catalog CATALOG of LIBREF\n"
    "                 (WORK, QELUSER or a libref of --lib), the catalog made\n"
    "                 when missing and an entry of that name and type\n"
    "                 replaced. Exit status 1 for a refused name, libref or\n"
    "                 file, with nothing written.\n"
    "  lib get-entry LIBREF.CATALOG.ENTRY.TYPE\n"
    "                 print the list of that entry as list XML, the list a\n"
    "                 module loads by that name. Exit status 1 for a missing\n"
    "                 catalog or entry, or an entry that holds no list.\n"
    "\n"
    "Routines of qelmated (examples/README shows each one at work):\n"
    "  1  --list MATRIX --num TOL --id REPORT --result [--result-text]\n"
    "     replaces MATRIX by its inverse\n"
    "  2  --list MATRIX --text OPERATION --list OPERANDS --num TOL --id REPORT\n"
    "     --result [--result-text]\n"
    "     applies OPERATION to MATRIX: NONE, IDENTITY, COV2CORR (OPERANDS\n"
    "     may be empty); ADDDIAG, MULTDIAG, MULTMAT by the number PARAMETER of\n"
    "     OPERANDS; CORR2COV by the number VARIANCES in each variable's\n"
    "     sublist of OPERANDS; ELEM, SWEEP on the first variable that has a\n"
    "     sublist in OPERANDS, and ADD, MULT on it by its number PARAMETER\n"
    "  3  --list VALUES --list NAMES --num TOL --list OUTPUT --id REPORT\n"
    "     --result [--result-text]\n"
    "     appends to OUTPUT the matrix whose packed lower triangle VALUES holds\n"
    "     (row by row: 1,1 2,1 2,2 3,1 ...), its variables named by NAMES\n"
    "  MATRIX holds one sublist per variable, named by the variable (the names\n"
    "  distinct), with one number per variable. TOL: the tolerance of zero\n"
    "  pivots (--num . for 1e-12). REPORT receives POSDEF, DETERMINANT, TRACE,\n"
    "  POSITIVE, NEGATIVE, ZERO, SINGULAR (--id new: a new list). The --result\n"
    "  is the return code: 0 done, -997 singular matrix or failed sweep, -998\n"
    "  invalid input or unknown operation, -999 no memory; --result-text gets\n"
    "  the message.\n"
    "\n"
    "Routines of qelacte, the action editor (MODE: B browse, E edit, N new):\n"
    "  1  --result --result-text --id LIST --char MODE --text ACTION\n"
    "     edits the action ACTION of the action list LIST\n"
    "  2  --result --result-text --text LIBREF.CATALOG.ENTRY[.TYPE] --char MODE\n"
    "     edits the action held in that catalog entry\n"
    "  The --result is the return code, --result-text the message. The\n"
    "  editor's command table (words case-blind):\n";

// What the usage says after the command table.
const char usage_options[] =
    "\n"
    "Options (before the command):\n"
    "  --module-dir DIR  where the module libraries are (default: $QEL_MODULE_DIR,\n"
    "                    else the build's module directory)\n"
    "  --root DIR        the directory the modules' paths live under: C:\\x is\n"
    "                    DIR/C/x (default: the current directory); nothing\n"
    "                    outside it is read or written\n"
    "  --lib NAME=PATH[:ro]\n"
    "                    assign the libref NAME to the directory path text PATH\n"
    "                    (under --root), read-only with :ro; may be repeated\n"
    "  --option NAME=TEXT\n"
    "                    set the host's text option NAME, such as RISKPATH (the\n"
    "                    libraries Risk looks for environments in, separated\n"
    "                    by \";\"); may be repeated\n"
    "  --digits N        write the numbers of the lists printed with N\n"
    "                    significant digits (1 to 17) instead of the\n"
    "                    12-character form lists are exchanged in; with 17 a\n"
    "                    list read back holds the very same numbers\n"
    "  --log             write the host's log lines (messages of the modules,\n"
    "                    services not provided, ...) to standard error as they\n"
    "                    come\n"
    "  --trace kernel    write a line for every call into the risk kernel to\n"
    "                    standard error as it returns: the slot, its arguments,\n"
    "                    the names of the lists and filters it was handed in\n"
    "                    braces, and its result, such as\n"
    "                    A177 appa_project_execute(conn#1, ...) {input_names: 'MKT'} -> 0\n"
    "  --svg DIR         draw the windows of wm and of the module scripts of run\n"
    "                    as pictures (SVG) in DIR, a directory of this machine\n"
    "                    (not under --root), made when missing. After the call,\n"
    "                    or after each line of the script, every open window\n"
    "                    whose lists changed since it was last drawn is drawn\n"
    "                    to NNN-ENTRY-wID.svg (NNN the line, 000 for wm), and\n"
    "                    every modal frame that ran as it ran and after its\n"
    "                    answer (NNN-ENTRY-mK-run.svg, NNN-ENTRY-mK-answered.svg,\n"
    "                    K counting the modal runs); DIR/index.html shows the\n"
    "                    pictures in order, each under the line that made it.\n"
    "                    A DIR that cannot be made or written is refused with\n"
    "                    its reason (exit status 2) before anything runs\n"
    "  --check-left      when the command is done, count what it left live\n"
    "                    (host blocks, pools, host lists, the store's\n"
    "                    handles, kernel connections, engine references and\n"
    "                    objects, windows and texts) against what the host\n"
    "                    held once started; anything left is told on standard\n"
    "                    error and the exit status is 1\n"
    "  --help            print this text\n";

// Puts the help together from three pieces whose order matters: the text that ends in the table's
// heading, one line per editor command, then the options. The table is read from editor_commands,
// so a command added there appears in the help without a change here. The stream is the caller's
// choice: main passes stdout for --help and stderr after a command line it refuses.
void print_usage(std::FILE* out) {
  std::fputs(usage, out);
  // The word is a string_view, which need not end in a NUL, so its size goes along as the
  // precision, cast to the int that printf expects for a star. The width 8 pads short words to
  // line the codes up: CANCEL with code 3030 gets two blanks of padding and one more before the
  // number. A word longer than 8 is not cut, it only pushes its code to the right.
  for (const qel::platform::EditorCommand& c : qel::platform::editor_commands)
    std::fprintf(out, "    %-8.*s %d\n", static_cast<int>(c.word.size()), c.word.data(), c.code);
  std::fputs(usage_options, out);
}

// The commands. `own_words`: every word after the command's name is the
// command's (no option is read among them); a command without own words takes
// none, and options may follow its name.
struct Command {
  // Compared letter for letter, so MODULES does not find modules. The names wm and run are also
  // spelled out in main's check of --svg, which has to follow when one of them is renamed.
  std::string_view name;
  // With true, main stops reading options at the command's name, so even --help or --log after it
  // reaches the command as a plain word. With false, "modules --log" still turns the log on, and a
  // word that is no option makes main refuse the line.
  bool own_words;
  // Gets the command's own name as words[0], its arguments from words[1] on. The result becomes
  // the exit status of the process, unless main turns a success into a failure afterwards for
  // something left live or for output that could not be written.
  int (*run)(const Options& options, const Words& words);
};
// A new command needs its line here and its paragraph in the usage text, which is not made from
// this table. The names must differ, since the search takes the first match. Choose own_words true
// for a command with arguments: with false, main refuses every word after the name that is not one
// of its own options.
constexpr Command commands[] = {
    {"modules", false, cmd_modules}, {"services", false, cmd_services},
    {"routine", true, cmd_routine},  {"lib", true, cmd_lib},
    {"new", true, cmd_new},          {"call", true, cmd_call},
    {"run", true, cmd_run},          {"typeinfo", true, cmd_typeinfo},
    {"wm", true, cmd_wm},
};

// Looks a name up by a plain walk through the table. The pointer it returns leads into the
// constant table, so it stays good for the whole run and nobody has to free it; main keeps it
// while it reads the remaining words and calls through it at the end.
const Command* find_command(std::string_view name) {
  // The loop variable has to be a reference: its address is returned, and the address of a copy
  // would dangle as soon as the loop ended.
  for (const Command& c : commands)
    if (c.name == name) return &c;
  // Null is not reported here. Main goes on reading and tells an unknown command from an unknown
  // option once the whole line is known.
  return nullptr;
}

// A line of `--trace kernel`.
void trace_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Accepts the number of significant digits for printed lists. The lower bound is 1 because
// list_document uses a digit count only when it is above 0, so a 0 would ask for nothing. The
// upper bound is 17 because that many significant digits are enough to bring any IEEE double back
// unchanged.
bool parse_digits(std::string_view text, int& out) {
  // The range is looked at only after parse_whole has succeeded, so a text that is no number never
  // has its result judged. With "18" the parse succeeds and the range test then fails, which
  // leaves 18 in out: a caller must not use out after false.
  return parse_whole(text, out) && out >= 1 && out <= 17;
}

}  // namespace

// Works in three stages: it reads the words into options and rest, refuses a line that makes no
// sense, then runs the one command and settles the exit status. A malformed line ends with
// exit_usage before any command has started. The first problem met while reading ends the run, so
// later words are not looked at. The status of the command passes through unchanged, except that a
// success can still become exit_failed in the two checks after the run.
int main(int argc, char** argv) {
  Options options;
  // A reference, not a copy: what the lines below and --module-dir assign to dir lands in the
  // options handed to the command.
  std::string& dir = options.module_dir;
  // The sources of the directory are tried from weakest to strongest, and this happens before the
  // loop so that --module-dir can overwrite the environment. getenv gives null for a variable that
  // is not set, and a std::string must not be assigned a null pointer, hence the test.
  if (const char* env = std::getenv("QEL_MODULE_DIR")) dir = env;
  // Testing for empty rather than for a missing variable makes QEL_MODULE_DIR set to nothing count
  // as not set, and the build's directory is used in both cases.
  if (dir.empty()) dir = QEL_DEFAULT_MODULE_DIR;
  // Holds the command's name at index 0 and the words after it. When it is not empty while command
  // is null, its first word was not a command; the messages after the loop depend on that
  // difference.
  Words rest;
  const Command* command = nullptr;  // the one rest begins with
  // Starts at 1 to pass over the program's name. An option with a value moves i onto that value
  // itself, and the loop's own step then moves past it: in "--digits 17 modules" i is 1 at the
  // option, 2 after its branch, and 3, the command, at the next round.
  for (int i = 1; i < argc; ++i) {
    // Only a view is made, no copy. The argument strings live as long as the process, so the views
    // collected in rest are still good when the command reads them.
    const std::string_view arg = argv[i];
    // This test has to come before all option tests. Commands such as routine have options of
    // their own, so in "--log routine --num 1" the --log is read below, but --num must be handed
    // on; without the early branch, a word like --help among a command's arguments would be taken
    // by main. From the command's name on, nothing is interpreted here any more.
    if (command != nullptr && command->own_words) {
      rest.push_back(arg);
      continue;
    }
    // Answers at once, without waiting for a command, so the words after it are never checked. It
    // is also reached after a command without own words, as in "modules --help". The text was
    // asked for, so it goes to standard output and the run counts as a success.
    if (arg == "--help" || arg == "-h") {
      print_usage(stdout);
      return exit_ok;
    }
    if (arg == "--module-dir") {
      // The check must come before the value is read: argv[argc] is a null pointer, which must not
      // be assigned to a string. Whatever word does follow is taken as the directory, even one
      // that begins with a dash. The other options with a value make the same check first.
      if (i + 1 == argc) {
        std::fputs("qelhost: --module-dir needs a directory\n", stderr);
        return exit_usage;
      }
      // Assigns through the reference to options.module_dir. When the option is given twice, the
      // last one counts.
      dir = argv[++i];
      continue;
    }
    if (arg == "--digits") {
      // Parsed into a local variable, because parse_digits can leave a refused number behind;
      // options.digits is set only from an accepted one.
      int digits = 0;
      // The order of the two tests matters: the next word is looked at only when there is one. A
      // missing value and one out of range, such as 0 or 18, get the same message, which names the
      // range.
      if (i + 1 == argc || !parse_digits(argv[i + 1], digits)) {
        std::fputs("qelhost: --digits needs a number of digits from 1 to 17\n", stderr);
        return exit_usage;
      }
      options.digits = digits;
      // Steps over the value, which was read as argv[i + 1] without moving i. Without this line
      // the number would come round as the next word and be taken for a command.
      ++i;
      continue;
    }
    if (arg == "--log") {
      options.log = true;
      continue;
    }
    // Only noted here. The switch is passed to CommandHost once the whole line has been accepted,
    // just before the command runs.
    if (arg == "--check-left") {
      options.check_left = true;
      continue;
    }
    if (arg == "--trace") {
      // The word after --trace is compared in full, since kernel is the one thing that can be
      // traced. A missing word and another word are refused alike, and the comparison is not
      // reached when there is no next word.
      if (i + 1 == argc || std::string_view(argv[i + 1]) != "kernel") {
        std::fputs("qelhost: --trace needs what to trace: kernel\n", stderr);
        return exit_usage;
      }
      ++i;
      // Unlike the other options, this one takes effect while the line is still being read: the
      // sink goes to the process-wide call log and not into options. So it is in place before the
      // command starts, and no command has to know about it. Giving the option twice only sets the
      // same function again.
      qel::kernel::CallLog::get().set_sink(trace_line);
      continue;
    }
    if (arg == "--lib") {
      // Only the presence of an equals sign is tested here; the text is not split and its two
      // halves are not judged. That catches the common slip of leaving out the name, as in "--lib
      // C:\data", while the line is being read.
      if (i + 1 == argc || std::string_view(argv[i + 1]).find('=') == std::string_view::npos) {
        std::fputs("qelhost: --lib needs NAME=PATH\n", stderr);
        return exit_usage;
      }
      // The whole text is appended, with its :ro if it has one, so repeated options add up in the
      // order given instead of replacing each other.
      options.libs.push_back(argv[++i]);
      continue;
    }
    if (arg == "--option") {
      // Tested like --lib: there must be a next word with an equals sign in it. The sign may occur
      // again in the text, because nothing is split at this point.
      if (i + 1 == argc || std::string_view(argv[i + 1]).find('=') == std::string_view::npos) {
        std::fputs("qelhost: --option needs NAME=TEXT\n", stderr);
        return exit_usage;
      }
      // Kept as one unsplit text per option, in the order of the command line. A value with
      // semicolons, such as a list of libraries for RISKPATH, stays a single entry.
      options.host_options.push_back(argv[++i]);
      continue;
    }
    if (arg == "--root") {
      if (i + 1 == argc) {
        std::fputs("qelhost: --root needs a directory\n", stderr);
        return exit_usage;
      }
      // Stored as given, without looking at the directory. A second --root replaces the first,
      // unlike --lib and --option, which collect.
      options.root = argv[++i];
      continue;
    }
    if (arg == "--svg") {
      // An empty directory is refused as well as a missing one, because an empty svg_dir is how
      // the check after the loop recognises that --svg was not given. The first character is read
      // only after the test that the word exists.
      if (i + 1 == argc || argv[i + 1][0] == '\0') {
        std::fputs("qelhost: --svg needs a directory\n", stderr);
        return exit_usage;
      }
      options.svg_dir = argv[++i];
      continue;
    }
    // Only the first word that is no known option is looked up, so a later word cannot replace the
    // command: "modules wm" stays modules with one word too many. A misspelled option also ends up
    // here, finds no command and becomes rest[0], from where the message below takes it.
    if (rest.empty()) command = find_command(arg);
    rest.push_back(arg);
  }
  // Covers two cases: no command was recognised, or one without own words was followed by another
  // word. In the second case rest[1] exists, because a found command is always pushed as rest[0]
  // and the size is not 1. So "frob" is told as an unknown command, "--frob" and "modules --frob"
  // as an unknown option, and "modules x" as a command that takes no arguments.
  if (command == nullptr || (!command->own_words && rest.size() != 1)) {
    // The word that is not understood, then the usage.
    if (rest.empty())
      std::fputs("qelhost: no command given\n", stderr);
    else if (const std::string_view word = command == nullptr ? rest[0] : rest[1];
             word.starts_with('-'))
      std::fprintf(stderr, "qelhost: unknown option %.*s\n", static_cast<int>(word.size()),
                   word.data());
    else if (command == nullptr)
      std::fprintf(stderr, "qelhost: unknown command %.*s\n", static_cast<int>(word.size()),
                   word.data());
    else
      std::fprintf(stderr, "qelhost: %.*s takes no arguments: %.*s\n",
                   static_cast<int>(command->name.size()), command->name.data(),
                   static_cast<int>(word.size()), word.data());
    // Follows the message on standard error, so standard output stays empty for a script that
    // reads it. The full text is printed only for a line without a usable command; an option with
    // a bad value gets just its one line.
    print_usage(stderr);
    return exit_usage;
  }
  // Can be checked only after the loop, because --svg stands before the command's name. The
  // command is known to be set here, since the block above returns when it is null. Refusing the
  // combination tells the user of a drawing option that would have no effect, as in "--svg out
  // modules".
  if (!options.svg_dir.empty() && command->name != "wm" && command->name != "run") {
    std::fprintf(stderr, "qelhost: --svg draws the windows of wm and run; %.*s opens none\n",
                 static_cast<int>(command->name.size()), command->name.data());
    return exit_usage;
  }
  // Has to come before the command runs: what is left is counted against what the host held once
  // started, so the switch must be set by the time a command starts its host.
  CommandHost::set_check_left(options.check_left);
  // The words still begin with the command's name; a command reads its arguments from index 1.
  int status = command->run(options, rest);
  // Something left live only turns a success into a failure. A command that already ended with
  // another status keeps it, so a routine that reports 3 still exits with 3 and the more telling
  // status is not lost.
  if (CommandHost::something_left() && status == exit_ok) status = exit_failed;
  // What the command printed must have reached standard output: a write
  // that failed (a full disk, a closed pipe) fails the command.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    // Output is buffered, so a failed write may show only at the flush; the error flag tested
    // beside it remembers a write that failed earlier, even when the last flush went well. The
    // message goes to standard error, the stream that may still work.
    std::fputs("qelhost: standard output could not be written\n", stderr);
    // Follows the same rule as the check for things left: 0 becomes exit_failed, while a failure
    // the command reported itself stays as it is. A script that reads cut-off output can therefore
    // not see a success.
    return status == exit_ok ? exit_failed : status;
  }
  return status;
}

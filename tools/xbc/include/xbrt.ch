// xbrt.ch: names for the run-time's constants, for xBase source.
//   #include "xbrt.ch"
// (found through xbc's include search path).

#ifndef XBRT_CH
#define XBRT_CH

// Generic error codes: the GENCODE of an error object.
#define EG_ARG           1
#define EG_BOUND         2
#define EG_STROVERFLOW   3
#define EG_NUMOVERFLOW   4
#define EG_ZERODIV       5
#define EG_NUMERR        6
#define EG_SYNTAX        7
#define EG_COMPLEXITY    8
#define EG_MEM          11
#define EG_NOFUNC       12
#define EG_NOMETHOD     13
#define EG_NOVAR        14
#define EG_NOALIAS      15
#define EG_NOVARMETHOD  16
#define EG_BADALIAS     17
#define EG_DUPALIAS     18
#define EG_CREATE       20
#define EG_OPEN         21
#define EG_CLOSE        22
#define EG_READ         23
#define EG_WRITE        24
#define EG_PRINT        25
#define EG_UNSUPPORTED  30
#define EG_LIMIT        31
#define EG_CORRUPTION   32
#define EG_DATATYPE     33
#define EG_DATAWIDTH    34
#define EG_NOTABLE      35
#define EG_NOORDER      36
#define EG_SHARED       37
#define EG_UNLOCKED     38
#define EG_READONLY     39
#define EG_APPENDLOCK   40
#define EG_LOCK         41

// Severities: the SEVERITY of an error object (the run-time raises ES_ERROR).
#define ES_WHOCARES      0
#define ES_WARNING       1
#define ES_ERROR         2
#define ES_CATASTROPHIC  3

// MESSAGEBOX(owner, text, caption, type): buttons, icons and modality
// (add them), and the answers it returns.
#define MB_OK                0
#define MB_OKCANCEL          1
#define MB_ABORTRETRYIGNORE  2
#define MB_YESNOCANCEL       3
#define MB_YESNO             4
#define MB_RETRYCANCEL       5
#define MB_ICONERROR        16
#define MB_ICONSTOP         16
#define MB_ICONQUESTION     32
#define MB_ICONWARNING      48
#define MB_ICONEXCLAMATION  48
#define MB_ICONINFORMATION  64
#define MB_SYSTEMMODAL    4096
#define MB_TASKMODAL      8192

#define IDOK      1
#define IDCANCEL  2
#define IDABORT   3
#define IDRETRY   4
#define IDIGNORE  5
#define IDYES     6
#define IDNO      7

// SETTING(which [, value]): which setting (the SET commands use them).
#define SET_EXACT       1
#define SET_FIXED       2
#define SET_DECIMALS    3
#define SET_DATEFORMAT  4
#define SET_EPOCH       5
#define SET_PATH        6
#define SET_DEFAULT     7
#define SET_EXCLUSIVE   8
#define SET_SOFTSEEK    9
#define SET_DELETED    10

// Line ends for OUTERR and text building.
#define CRLF  (Chr(13) + Chr(10))

#endif

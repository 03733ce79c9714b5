/* The names the program's resource scripts use, for building their
   resources off Windows with the C compiler at hand as windres's
   preprocessor: the values the system gives them, and nothing else (the
   resource compiler reads #define lines only). The POSIX build's .res files
   are held to those made with the Windows headers themselves, where a
   Windows cross compiler is installed (tests/unit: resources.posix_names). */
#pragma once

/* Languages. */
#define LANG_RUSSIAN 0x19
#define SUBLANG_DEFAULT 0x01

/* Buttons' ids. */
#define IDOK 1
#define IDCANCEL 2

/* Dialog and window styles. */
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CENTER 0x0800L
#define WS_POPUP 0x80000000L
#define WS_CAPTION 0x00C00000L
#define WS_SYSMENU 0x00080000L
#define WS_BORDER 0x00800000L
#define WS_VSCROLL 0x00200000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_DISABLED 0x08000000L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_CONTEXTHELP 0x00000400L

/* Controls' styles. */
#define ES_LEFT 0x0000L
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_AUTORADIOBUTTON 0x00000009L
#define SS_LEFT 0x00000000L
#define SS_ETCHEDFRAME 0x00000012L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L

/* The manifest. */
#define CREATEPROCESS_MANIFEST_RESOURCE_ID 1
#define RT_MANIFEST 24

/* The version block. */
#define VS_VERSION_INFO 1
#define VS_FFI_FILEFLAGSMASK 0x0000003FL
#define VOS_NT_WINDOWS32 0x00040004L
#define VFT_APP 0x00000001L
#define VFT2_UNKNOWN 0x00000000L

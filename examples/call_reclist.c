/* Calls reclist the way a calling application should, and confirms the
 * change by reading the list file after the run has ended.
 *
 *   call_reclist RECLIST.EXE LISTFILE ADD|DEL LABEL KEY
 *
 * adds (or deletes) the record LABEL, KEY from 24 December 2026 19:00 to
 * 21:30. Build it with any Windows C compiler, for instance
 *   i686-w64-mingw32-gcc -municode -o call_reclist.exe call_reclist.c
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

/* Appends one argument in plain double quotes, nothing escaped: reclist
 * takes everything between two quotes as it stands, backslashes included.
 * An empty text, or one with a double quote, cannot be passed at all. */
static BOOL AppendArgument(wchar_t *line, size_t size, const wchar_t *argument) {
  if (argument[0] == L'\0' || wcschr(argument, L'"') != NULL) return FALSE;
  if (wcslen(line) + wcslen(argument) + 4 > size) return FALSE;
  if (line[0] != L'\0') wcscat(line, L" ");
  wcscat(line, L"\"");
  wcscat(line, argument);
  wcscat(line, L"\"");
  return TRUE;
}

/* The date and time as reclist reads them under the same account's
 * settings: the date's numbers in the order of the user's short date
 * format, joined by the user's date separator, then a space and the time in
 * the user's own time format. The short date itself, as GetDateFormatW
 * writes it, may hold a month name (for the formats dd-MMM-yy or
 * d. MMM yyyy), which reclist does not read. */
static void FormatDateTime(const SYSTEMTIME *when, wchar_t *out, int size) {
  wchar_t format[96] = L"", separator[16] = L"";
  const wchar_t *first;
  int date;
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, format, 96);
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDATE, separator, 16) == 0 ||
      separator[0] == L'\0') {
    wcscpy(separator, L"/");
  }
  /* The first of day, month and year in the format comes first. */
  first = wcspbrk(format, L"dDmMyY");
  switch (first == NULL ? L'm' : towlower(*first)) {
    case L'd':
      date = _snwprintf(out, size, L"%02u%ls%02u%ls%04u", when->wDay, separator, when->wMonth,
                        separator, when->wYear);
      break;
    case L'y':
      date = _snwprintf(out, size, L"%04u%ls%02u%ls%02u", when->wYear, separator, when->wMonth,
                        separator, when->wDay);
      break;
    default:
      date = _snwprintf(out, size, L"%02u%ls%02u%ls%04u", when->wMonth, separator, when->wDay,
                        separator, when->wYear);
      break;
  }
  if (date < 0 || date + 1 >= size) {
    out[0] = L'\0';
    return;
  }
  out[date] = L' ';
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, when, NULL, out + date + 1, size - date - 1);
}

/* The date and time as reclist writes them into the list file:
 * dd.mm.yyyy hh:nn:ss, with the user's time separator. */
static void WrittenDateTime(const SYSTEMTIME *when, wchar_t *out, int size) {
  wchar_t separator[8] = L":";
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIME, separator, 8);
  _snwprintf(out, size, L"%02u.%02u.%04u %02u%ls%02u%ls%02u", when->wDay, when->wMonth,
             when->wYear, when->wHour, separator, when->wMinute, separator, when->wSecond);
  out[size - 1] = L'\0';
}

/* Whether the list file holds the record KEY, START, END: the end of its
 * line reads ","KEY","START","END", in the ANSI code page. */
static BOOL ListHolds(const wchar_t *list_file, const wchar_t *key, const wchar_t *start,
                      const wchar_t *end) {
  wchar_t wide[512];
  char tail[1024];
  char *content;
  DWORD size, got = 0;
  BOOL found;
  HANDLE file;
  _snwprintf(wide, 512, L"\",\"%ls\",\"%ls\",\"%ls\"\r\n", key, start, end);
  wide[511] = L'\0';
  if (!WideCharToMultiByte(CP_ACP, 0, wide, -1, tail, sizeof tail, NULL, NULL)) return FALSE;
  /* Delete sharing, as every program that reads the list should open it:
   * reclist saves by putting a new file in the list's place, which Windows
   * allows while the list is open only if every holder shares its deletion.
   * Without it, a run at the same time waits and then writes the list in
   * place, which is not atomic. */
  file = CreateFileW(list_file, GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                     0, NULL);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  size = GetFileSize(file, NULL);
  content = malloc(size + 1);
  if (content == NULL || !ReadFile(file, content, size, &got, NULL)) got = 0;
  CloseHandle(file);
  if (content == NULL) return FALSE;
  content[got] = '\0';
  found = strstr(content, tail) != NULL;
  free(content);
  return found;
}

int wmain(int argc, wchar_t **argv) {
  SYSTEMTIME start = {2026, 12, 0, 24, 19, 0, 0, 0};
  SYSTEMTIME end = {2026, 12, 0, 24, 21, 30, 0, 0};
  wchar_t start_text[64], end_text[64], start_written[64], end_written[64];
  wchar_t line[2048] = L"";
  STARTUPINFOW startup;
  PROCESS_INFORMATION process;
  BOOL ok, holds;
  int i;

  if (argc != 6) {
    fwprintf(stderr, L"usage: call_reclist RECLIST.EXE LISTFILE ADD|DEL LABEL KEY\n");
    return 2;
  }
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  FormatDateTime(&start, start_text, 64);
  FormatDateTime(&end, end_text, 64);

  /* The program's own path first, then the six arguments. */
  ok = AppendArgument(line, 2048, argv[1]) && AppendArgument(line, 2048, argv[2]) &&
       AppendArgument(line, 2048, argv[3]) && AppendArgument(line, 2048, argv[4]) &&
       AppendArgument(line, 2048, argv[5]) && AppendArgument(line, 2048, start_text) &&
       AppendArgument(line, 2048, end_text);
  if (!ok) {
    fwprintf(stderr, L"an argument is empty or holds a double quote\n");
    return 2;
  }
  wprintf(L"command line: %ls\n", line);

  /* reclist shows no window unless something fails; then its message box
   * waits for the user, and the run ends when the box is closed. */
  if (!CreateProcessW(argv[1], line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    fwprintf(stderr, L"reclist did not start (error %lu)\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  /* The exit status is always 0: the list file itself tells what happened. */
  WrittenDateTime(&start, start_written, 64);
  WrittenDateTime(&end, end_written, 64);
  holds = ListHolds(argv[2], argv[5], start_written, end_written);
  for (i = 0; argv[3][i] != L'\0'; ++i) argv[3][i] = towupper(argv[3][i]);
  if (wcscmp(argv[3], L"DEL") == 0) holds = !holds;
  wprintf(holds ? L"done\n" : L"not done: the list file does not show the change\n");
  return holds ? 0 : 1;
}

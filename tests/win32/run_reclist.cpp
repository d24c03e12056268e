// Runs reclist.exe the way its calling application does, from a raw command
// line, and plays the user: it finds each message box the program shows,
// reads it, checks that the program is still waiting, and presses OK.
//
//   run_reclist REQUESTS RESULTS
//
// REQUESTS, UTF-8, one directive a line:
//   exe PATH          the program to start
//   cwd PATH          the folder it starts in (else this program's)
//   hold SHARE PATH   holds PATH open for reading all the while, sharing
//                     none, read or read-write
//   together          starts all runs at once instead of one after another
//   kill-at-box       ends a run that shows a box, as if killed, instead of
//                     pressing OK
//   run LINE          one run, LINE being its whole command line
// RESULTS, UTF-8, for each run in order:
//   run N
//   box CAPTION<TAB>TEXT<TAB>DETAILS   for each box shown, DETAILS telling
//                                      owner, position, icon, buttons, waiting
//   exit CODE                          or "exit timeout"
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

std::wstring Wide(std::string_view text) {
  const int size = MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), size);
  return out;
}

std::string Utf8(std::wstring_view text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                       static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), size, nullptr, nullptr);
  return out;
}

bool ReadWholeFile(const std::wstring& path, std::string& out) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    out.append(buffer, got);
  CloseHandle(file);
  return true;
}

// A window's text, also from a window of another process.
std::wstring WindowText(HWND window) {
  wchar_t buffer[2048] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0],
                      reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000,
                      &copied);
  return buffer;
}

std::wstring ClassName(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

struct Run {
  std::wstring command_line;
  PROCESS_INFORMATION process{};
  bool started = false;
  bool done = false;
  std::vector<std::string> lines;
};

BOOL CALLBACK CollectDialog(HWND window, LPARAM found) {
  if (IsWindowVisible(window) && ClassName(window) == L"#32770") {
    reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
  }
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM found) {
  reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
  return TRUE;
}

// What the box looks like besides its texts.
std::string Details(HWND box) {
  std::string details =
      GetWindow(box, GW_OWNER) == nullptr ? "unowned" : "owned";

  RECT rect{};
  GetWindowRect(box, &rect);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& area = monitor.rcWork;
  const long dx = (rect.left + rect.right) - (area.left + area.right);
  const long dy = (rect.top + rect.bottom) - (area.top + area.bottom);
  // Halves of odd sizes round either way.
  details +=
      (dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2) ? " centred" : " off-centre";

  std::vector<HWND> children;
  EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&children));
  std::string icon = " no-icon";
  std::string buttons;
  for (HWND child : children) {
    if (!IsWindowVisible(child)) continue;
    const std::wstring name = ClassName(child);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if (name == L"Static" && (style & SS_TYPEMASK) == SS_ICON) {
      // Which icon it is cannot be told from here: icon handles belong to
      // the process that loaded them.
      if (SendMessageW(child, STM_GETICON, 0, 0) != 0) icon = " icon";
    } else if (name == L"Button") {
      buttons += buttons.empty() ? " buttons=" : "+";
      buttons += Utf8(WindowText(child));
    }
  }
  return details + icon + buttons;
}

enum class Answer { kPressOk, kKill };

// Reads one box, checks the program waits for it, and answers it.
void AnswerBox(Run& run, HWND box, Answer answer) {
  std::string line = "box " + Utf8(WindowText(box)) + "\t" +
                     Utf8(WindowText(GetDlgItem(box, 0xFFFF))) + "\t" +
                     Details(box);
  line += WaitForSingleObject(run.process.hProcess, 300) == WAIT_TIMEOUT
              ? " waiting"
              : " not-waiting";
  run.lines.push_back(line);
  if (answer == Answer::kKill) {
    TerminateProcess(run.process.hProcess, 1);
    WaitForSingleObject(run.process.hProcess, 10'000);
    return;
  }
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
  for (int i = 0; i < 1000 && IsWindow(box); ++i) Sleep(10);
  if (IsWindow(box)) run.lines.push_back("stuck");
}

void Start(Run& run, const std::wstring& exe, const std::wstring& cwd) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring line = run.command_line;
  run.started =
      CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                     nullptr, cwd.empty() ? nullptr : cwd.c_str(), &startup,
                     &run.process) != 0;
  if (!run.started) {
    run.lines.push_back("start failed " + std::to_string(GetLastError()));
    run.done = true;
  }
}

// Looks after the runs until each has ended; false once time runs out.
bool Watch(std::vector<Run*> runs, Answer answer) {
  const ULONGLONG deadline = GetTickCount64() + 180'000;
  for (;;) {
    bool all_done = true;
    for (Run* run : runs) {
      if (run->done) continue;
      if (WaitForSingleObject(run->process.hProcess, 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(run->process.hProcess, &code);
        run->lines.push_back("exit " + std::to_string(code));
        run->done = true;
        continue;
      }
      all_done = false;
      std::vector<HWND> boxes;
      EnumThreadWindows(run->process.dwThreadId, CollectDialog,
                        reinterpret_cast<LPARAM>(&boxes));
      for (HWND box : boxes) AnswerBox(*run, box, answer);
    }
    if (all_done) return true;
    if (GetTickCount64() > deadline) break;
    Sleep(5);
  }
  for (Run* run : runs) {
    if (run->done) continue;
    TerminateProcess(run->process.hProcess, 1);
    run->lines.push_back("exit timeout");
    run->done = true;
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fputws(L"usage: run_reclist REQUESTS RESULTS\n", stderr);
    return 2;
  }
  std::string requests;
  if (!ReadWholeFile(argv[1], requests)) {
    fputws(L"cannot read the requests\n", stderr);
    return 2;
  }
  std::wstring exe;
  std::wstring cwd;
  bool together = false;
  Answer answer = Answer::kPressOk;
  std::vector<HANDLE> held;
  std::vector<Run> runs;
  std::size_t pos = 0;
  while (pos < requests.size()) {
    std::size_t end = requests.find('\n', pos);
    if (end == std::string::npos) end = requests.size();
    const std::string_view line =
        std::string_view(requests).substr(pos, end - pos);
    pos = end + 1;
    const std::size_t space = line.find(' ');
    const std::string_view word = line.substr(0, space);
    const std::string_view rest =
        space == std::string_view::npos ? "" : line.substr(space + 1);
    if (word == "exe") {
      exe = Wide(rest);
    } else if (word == "cwd") {
      cwd = Wide(rest);
    } else if (word == "together") {
      together = true;
    } else if (word == "kill-at-box") {
      answer = Answer::kKill;
    } else if (word == "hold") {
      const std::size_t gap = rest.find(' ');
      const std::string_view share_name = rest.substr(0, gap);
      DWORD share = 0;
      if (share_name == "read") share = FILE_SHARE_READ;
      if (share_name == "read-write")
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      const HANDLE file =
          CreateFileW(Wide(rest.substr(gap + 1)).c_str(), GENERIC_READ, share,
                      nullptr, OPEN_EXISTING, 0, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        fputws(L"cannot hold the file\n", stderr);
        return 2;
      }
      held.push_back(file);
    } else if (word == "run") {
      Run run;
      run.command_line = Wide(rest);
      runs.push_back(std::move(run));
    } else if (!line.empty()) {
      fputws(L"unknown directive\n", stderr);
      return 2;
    }
  }

  std::vector<Run*> all;
  for (Run& run : runs) all.push_back(&run);
  if (together) {
    for (Run* run : all) Start(*run, exe, cwd);
    Watch(all, answer);
  } else {
    for (Run* run : all) {
      Start(*run, exe, cwd);
      Watch({run}, answer);
    }
  }
  for (HANDLE file : held) CloseHandle(file);

  std::string results;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    results += "run " + std::to_string(i + 1) + "\n";
    for (const std::string& line : runs[i].lines) results += line + "\n";
    if (runs[i].started) {
      CloseHandle(runs[i].process.hProcess);
      CloseHandle(runs[i].process.hThread);
    }
  }
  const HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  const bool ok =
      out != INVALID_HANDLE_VALUE &&
      WriteFile(out, results.data(), static_cast<DWORD>(results.size()),
                &written, nullptr) &&
      written == results.size();
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  return ok ? 0 : 2;
}

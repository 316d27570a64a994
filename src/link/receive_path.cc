#include "link/receive_path.h"

#include <algorithm>

#include "base/scope_guard.h"
#include "console/screen_routines.h"
#include "link/serial_port.h"

namespace dorvale {

void ReceivePoll(Station& s, LineReceiver& out) {
  SessionState& st = s.session;
  while (s.port.Waiting() > 0) {
    st.keyPending = s.con.keyboard.ReadKey();
    if (!st.keyPending.empty()) {
      out.DispatchReceivedLine(s);
      return;
    }
    char c = s.port.ReadChar();
    st.rxLine.push_back(c);
    if (c == '\n') out.DispatchReceivedLine(s);
    if (st.rxLine.size() > kLineBound) out.DispatchReceivedLine(s);
  }
}

void EditorReceivePoll(Station& s) {
  SessionState& st = s.session;
  if (st.editorHeld.size() >= kEditorHoldLimit || s.port.Waiting() == 0) return;
  char c = s.port.ReadChar();
  st.editorRxChar = std::string(1, c);
  st.editorRxText.push_back(c);
  st.editorHeld.push_back(c);
  if (c == '\n' || st.editorRxText.size() > kLineBound) ShowEditorReceivedText(s);
}

void HandOnEditorText(Station& s, LineReceiver& out) {
  SessionState& st = s.session;
  std::string held;
  held.swap(st.editorHeld);
  // The editor shows what arrives line by line: all of it but what still
  // waits in editorRxText.
  std::size_t shown = held.size() - std::min(held.size(), st.editorRxText.size());
  bool fresh = st.rxLine.empty();  // the line being built is all held text
  for (std::size_t i = 0; i < held.size(); ++i) {
    st.rxLine.push_back(held[i]);
    if (held[i] != '\n' && st.rxLine.size() <= kLineBound) continue;
    st.rxShown = fresh && i < shown ? 1 : 0;
    ScopeGuard notShown([&] { st.rxShown = 0; });
    out.DispatchReceivedLine(s);
    fresh = true;
  }
}

void ShowEditorReceivedText(Station& s) {
  SessionState& st = s.session;
  Screen& screen = s.screen();
  screen.SetCursor(Screen::kBottomLine, 1);
  PrintReceivedText(screen, st.editorRxText);
  st.editorRxChar.clear();
  st.editorRxText.clear();
  screen.SetCursor(Screen::kKeyboardLine, st.editColumn + 1);
}

}  // namespace dorvale

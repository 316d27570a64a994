#include "link/receive_path.h"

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
  if (s.port.Waiting() == 0) return;
  char c = s.port.ReadChar();
  st.editorRxChar = std::string(1, c);
  st.editorRxText.push_back(c);
  if (c == '\n' || st.editorRxText.size() > kLineBound) ShowEditorReceivedText(s);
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

// The open-file dialog: a file-name field preset with a directory and a pattern ("/home/u/mods/*").
#ifndef ORV_OPENFILEDIALOG_H
#define ORV_OPENFILEDIALOG_H

#include <optional>
#include <string>

class QWidget;

// Shows the dialog owned by `owner`; the first chosen file, or nothing on cancel.
std::optional<std::string> runOpenFileDialog(QWidget* owner, const std::string& initialName);

#endif

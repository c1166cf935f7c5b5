/*
 * Splits a preset name into folder and filter, runs a modal Qt file dialog and returns the choice
 * in the file system's byte encoding.
 */
#include "openfiledialog.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

std::optional<std::string> runOpenFileDialog(QWidget* owner, const std::string& initialName) {
    // The initial name is a directory part and a pattern; the dialog wants them apart.
    QString initial = QFile::decodeName(QByteArray::fromStdString(initialName));
    qsizetype slash = initial.lastIndexOf(QLatin1Char('/'));
    QString directory = slash >= 0 ? initial.left(slash + 1) : QString();
    QString pattern = slash >= 0 ? initial.mid(slash + 1) : initial;
    // Reached for an empty name or one ending in a slash.
    if (pattern.isEmpty()) pattern = QStringLiteral("*");

    QFileDialog dialog(owner);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!directory.isEmpty()) dialog.setDirectory(directory);
    dialog.setNameFilter(pattern);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return QFile::encodeName(files.first()).toStdString();
}

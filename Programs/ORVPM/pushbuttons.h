// The settings window's row of buttons: OK, close and help, side by side.
#pragma once

#include <QPushButton>
#include <QWidget>

class ORVWindow;

class PushButtons : public QWidget {
  public:
    // Captions come from the main window's language library as it is now.
    PushButtons(unsigned long id, QWidget* parent, ORVWindow& mainWindow);

    QPushButton okButton;
    QPushButton closeButton;
    QPushButton helpButton;
};

// The settings window: the sound system's start settings and the language, applied with OK by a restart
// of the sound system that keeps a playing module where it was.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "orv.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class PushButtons;
class SELK;

class ORVWindow::Parameters : public QDialog {
  public:
    // The selection rules that keep the controls consistent while the user works.
    class Handler {
      public:
        explicit Handler(Parameters& window) : window(window) {}
        // A click on the control with this id; true when a rule took it.
        bool selected(unsigned long id);

      private:
        Parameters& window;
    };

    static constexpr unsigned long kOk = 119;
    static constexpr unsigned long kClose = 32772;
    static constexpr unsigned long kHelp = 10;

    Parameters(const std::string& title, ORVWindow* mainWindow, unsigned long frameId, SELK& selk);
    ~Parameters() override;

    void readParms();
    // Takes the controls into the language and the wrapper and restarts the sound system; the result is
    // the output start's.
    int applyParms();
    bool command(unsigned long id);

  private:
    friend class Handler;
    void setDartRowEnabled(bool enabled);
    void setQualityEnabled(bool enabled);
    void setRatesEnabled(bool enabled);
    void setFormatEnabled(bool enabled);

    QWidget* detectRow;
    QWidget* clientCanvas;
    QWidget* formatRow;
    QWidget* dartRow;
    QLabel* headingText;
    QLabel* dartLabel;
    QGroupBox* driverGroup;
    QGroupBox* outputGroup;
    QGroupBox* amplificationGroup;
    QRadioButton* driver16Button;
    QRadioButton* driver14Button;
    QRadioButton* driver12Button;
    QRadioButton* rate2Button;
    QRadioButton* rate1Button;
    QRadioButton* rate0Button;
    QRadioButton* amplificationButtons[5];
    QCheckBox* detectBox;
    QCheckBox* stereoBox;
    QCheckBox* sixteenBitBox;
    QCheckBox* qualityBox;
    QLineEdit* dartField;
    PushButtons* buttonRow;
    ORVWindow* mainWindow;
    SELK& selk;
    class QListWidget* languageList;
    std::unique_ptr<Handler> handler;
};

// The DART field's text as a number: leading blanks, an optional sign, then digits up to the first other
// character; no digits give 0.
long parseDartText(const std::string& text);

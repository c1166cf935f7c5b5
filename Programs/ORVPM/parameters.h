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

    // Window ids of the controls and canvases, and the language strings of their captions.
    enum : unsigned long {
        idLanguageList = 0,
        idDetectRow = 1,
        idDartRow = 1,
        idFormatRow = 2,
        idButtonRow = 4,
        idHelp = 10,
        idHeading = 100,
        idDriverGroup = 101,
        idDartLabel = 102,
        idOutputGroup = 103,
        idDetect = 104,
        idRate2 = 105,
        idRate1 = 106,
        idRate0 = 107,
        idStereo = 108,
        idSixteenBit = 109,
        idAmplificationGroup = 110,
        idAmplification0 = 111,  // to 115 for amplification 4
        idDriver16 = 116,
        idDriver14 = 117,
        idQuality = 118,
        idOk = 119,
        idDartField = 120,
        idDriver12 = 121,
        idClose = 32772,  // the frame's close command
        idClientCanvas = 32776,
        strOk = 4874,
        strHeading = 4884,
        strDriverGroup = 4885,
        strDriver14 = 4886,
        strDriver16 = 4887,
        strDartLabel = 4888,
        strOutputGroup = 4889,
        strDetect = 4890,
        strRate2 = 4891,
        strRate1 = 4892,
        strRate0 = 4893,
        strStereo = 4894,
        strSixteenBit = 4895,
        strAmplificationGroup = 4896,
        strAmplification0 = 4897,  // to 4901 for amplification 4
        strQuality = 4902,
        strDriver12 = 4903,
        strClose = 4904,
        strHelp = 4905,
    };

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
    // The driver the window opened with (the one running) and whether the user clicked a driver button:
    // a click, also on the driver shown, is a choice that the profile then keeps.
    unsigned char shownDriver = 0;
    bool driverPicked = false;
    class QListWidget* languageList;
    std::unique_ptr<Handler> handler;
};

// The DART field's text as a number: leading blanks, an optional sign, then digits up to the first other
// character; no digits give 0.
long parseDartText(const std::string& text);

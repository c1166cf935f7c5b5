#include "parameters.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QValidator>
#include <cctype>

#include "engine/engine.h"
#include "language.h"
#include "pushbuttons.h"
#include "selkwrapper.h"
#include "windowhelpers.h"

namespace {

QString text(ORVWindow& main, unsigned long id) {
    return QString::fromStdString(main.getLanguageLibrary()->loadString(id));
}

template <class W>
W* make(QWidget* parent, unsigned long id) {
    auto* w = new W(parent);
    w->setObjectName(idName(id));
    return w;
}

// Cells are counted from 1 as column, row; the grid counts rows first from 0.
void place(QGridLayout* grid, QWidget* w, int column, int row, int columns = 1, int rows = 1) {
    grid->addWidget(w, row - 1, column - 1, rows, columns);
}

// The DART buffer sizes the driver can use: 0 to 65535 bytes, as plain digits. A larger number would
// also fail the profile's check at the next start, which then forgets every setting.
class DartValidator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        if (input.isEmpty()) return Intermediate;
        long value = 0;
        for (QChar c : input) {
            if (c < u'0' || c > u'9') return Invalid;
            value = value * 10 + (c.unicode() - u'0');
            if (value > 65535) return Invalid;
        }
        return Acceptable;
    }
};

}  // namespace

long parseDartText(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long value = 0;
    // The field holds at most five characters; the bound only keeps a longer text from overflowing.
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && value < 100000000; ++i)
        value = value * 10 + (s[i] - '0');
    return negative ? -value : value;
}

PushButtons::PushButtons(unsigned long id, QWidget* parent, ORVWindow& mainWindow)
    : QWidget(parent), okButton(this), closeButton(this), helpButton(this) {
    using P = ORVWindow::Parameters;
    setObjectName(idName(id));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    okButton.setObjectName(idName(P::idOk));
    okButton.setText(text(mainWindow, P::strOk));
    okButton.setDefault(true);
    okButton.setFocusPolicy(Qt::StrongFocus);
    closeButton.setObjectName(idName(P::idClose));
    closeButton.setText(text(mainWindow, P::strClose));
    helpButton.setObjectName(idName(P::idHelp));
    helpButton.setText(text(mainWindow, P::strHelp));
    // A help button does not take the focus from a mouse click; no help is attached to it.
    helpButton.setFocusPolicy(Qt::TabFocus);
    row->addWidget(&okButton);
    row->addWidget(&closeButton);
    row->addWidget(&helpButton);
    row->addStretch(1);
}

ORVWindow::Parameters::Parameters(const std::string& title, ORVWindow* mainWindow, unsigned long frameId,
                                  SELK& selk)
    : QDialog(mainWindow, Qt::Window), mainWindow(mainWindow), selk(selk) {
    ORVWindow& main = *mainWindow;
    setObjectName(idName(frameId));
    setWindowTitle(QString::fromStdString(title));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);

    auto* frameLayout = new QVBoxLayout(this);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    clientCanvas = make<QWidget>(this, idClientCanvas);
    frameLayout->addWidget(clientCanvas);
    auto* grid = new QGridLayout(clientCanvas);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    headingText = make<QLabel>(clientCanvas, idHeading);
    headingText->setText(text(main, strHeading));
    place(grid, headingText, 2, 2, 10, 1);

    // Group boxes are frames drawn over the grid cells of their buttons, made before them so the
    // buttons lie on top.
    driverGroup = make<QGroupBox>(clientCanvas, idDriverGroup);
    driverGroup->setTitle(text(main, strDriverGroup));
    place(grid, driverGroup, 2, 4, 7, 10);
    driver16Button = make<QRadioButton>(clientCanvas, idDriver16);
    driver16Button->setText(text(main, strDriver16));
    place(grid, driver16Button, 3, 6);
    driver14Button = make<QRadioButton>(clientCanvas, idDriver14);
    driver14Button->setText(text(main, strDriver14));
    place(grid, driver14Button, 3, 10);
    driver12Button = make<QRadioButton>(clientCanvas, idDriver12);
    driver12Button->setText(text(main, strDriver12));
    place(grid, driver12Button, 3, 12);

    dartRow = make<QWidget>(clientCanvas, idDartRow);
    {
        auto* row = new QGridLayout(dartRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        dartLabel = make<QLabel>(dartRow, idDartLabel);
        dartLabel->setText(text(main, strDartLabel));
        dartLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        row->addWidget(dartLabel, 0, 0);
        row->setColumnMinimumWidth(1, 6);
        dartField = make<QLineEdit>(dartRow, idDartField);
        dartField->setMaxLength(5);
        dartField->setValidator(new DartValidator(dartField));
        row->addWidget(dartField, 0, 2, 1, 3);
        row->setColumnStretch(2, 1);
    }
    place(grid, dartRow, 3, 8);

    outputGroup = make<QGroupBox>(clientCanvas, idOutputGroup);
    outputGroup->setTitle(text(main, strOutputGroup));
    place(grid, outputGroup, 10, 4, 10, 15);
    detectRow = make<QWidget>(clientCanvas, idDetectRow);
    {
        auto* row = new QGridLayout(detectRow);
        row->setContentsMargins(0, 0, 0, 0);
        detectBox = make<QCheckBox>(detectRow, idDetect);
        detectBox->setText(text(main, strDetect));
        row->addWidget(detectBox, 0, 0, 1, 8);
    }
    place(grid, detectRow, 11, 6);
    rate2Button = make<QRadioButton>(clientCanvas, idRate2);
    rate2Button->setText(text(main, strRate2));
    place(grid, rate2Button, 11, 8);
    rate1Button = make<QRadioButton>(clientCanvas, idRate1);
    rate1Button->setText(text(main, strRate1));
    place(grid, rate1Button, 11, 10);
    rate0Button = make<QRadioButton>(clientCanvas, idRate0);
    rate0Button->setText(text(main, strRate0));
    place(grid, rate0Button, 11, 12);

    formatRow = make<QWidget>(clientCanvas, idFormatRow);
    {
        auto* row = new QGridLayout(formatRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setVerticalSpacing(4);
        stereoBox = make<QCheckBox>(formatRow, idStereo);
        stereoBox->setText(text(main, strStereo));
        row->addWidget(stereoBox, 0, 0, 1, 4);
        sixteenBitBox = make<QCheckBox>(formatRow, idSixteenBit);
        sixteenBitBox->setText(text(main, strSixteenBit));
        row->addWidget(sixteenBitBox, 0, 5, 1, 4);
        row->setColumnMinimumWidth(4, 12);
        qualityBox = make<QCheckBox>(formatRow, idQuality);
        qualityBox->setText(text(main, strQuality));
        row->addWidget(qualityBox, 2, 0, 1, 5);
    }
    place(grid, formatRow, 11, 14, 1, 4);

    amplificationGroup = make<QGroupBox>(clientCanvas, idAmplificationGroup);
    amplificationGroup->setTitle(text(main, strAmplificationGroup));
    place(grid, amplificationGroup, 2, 14, 7, 12);
    for (int a = 0; a < 5; ++a) {
        amplificationButtons[a] = make<QRadioButton>(clientCanvas, idAmplification0 + a);
        amplificationButtons[a]->setText(text(main, strAmplification0 + a));
        place(grid, amplificationButtons[a], 3, 16 + 2 * a, 5, 1);
    }

    buttonRow = new PushButtons(idButtonRow, clientCanvas, main);
    place(grid, buttonRow, 2, 27, 15, 1);
    languageList = make<QListWidget>(clientCanvas, idLanguageList);
    place(grid, languageList, 10, 20, 10, 6);

    // The three exclusive radio groups.
    auto group = [this](std::initializer_list<QRadioButton*> buttons) {
        auto* g = new QButtonGroup(this);
        for (QRadioButton* b : buttons) g->addButton(b);
    };
    group({driver16Button, driver14Button, driver12Button});
    group({rate2Button, rate1Button, rate0Button});
    group({amplificationButtons[0], amplificationButtons[1], amplificationButtons[2], amplificationButtons[3],
           amplificationButtons[4]});

    // Empty rows and columns of the grid are gaps; the group boxes' captions sit in the rows above
    // their first buttons.
    const int gap = fontMetrics().height() / 2;
    for (int r = 0; r < 28; ++r) grid->setRowMinimumHeight(r, gap);
    for (int c = 0; c < 21; ++c) grid->setColumnMinimumWidth(c, gap);
    grid->setRowMinimumHeight(3, fontMetrics().height());
    grid->setRowMinimumHeight(13, fontMetrics().height());

    // The list shows the canvas's colour, then the languages' display names in list order.
    QPalette palette = languageList->palette();
    palette.setColor(QPalette::Base, clientCanvas->palette().color(QPalette::Window));
    languageList->setPalette(palette);
    VQueue<Language>& languages = main.getLanguages();
    for (int32_t i = 1; i <= languages.numberOfElements(); ++i)
        languageList->addItem(QString::fromStdString(languages.elementAtPosition(i).displayName));

    // The frame fits the canvas's minimum size; its client's lower-left corner at (30, 20) of the
    // desktop, whose y axis runs upwards there. The main window, already shown, has the frame this
    // one will get.
    frameLayout->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    placeClientLowerLeft(this, 30, 20, frameMargins(mainWindow));

    connect(&buttonRow->okButton, &QPushButton::clicked, this, [this] { command(idOk); });
    connect(&buttonRow->closeButton, &QPushButton::clicked, this, [this] { close(); });
    handler = std::make_unique<Handler>(*this);
    const std::pair<QAbstractButton*, unsigned long> clickable[] = {
        {driver16Button, idDriver16},
        {driver14Button, idDriver14},
        {driver12Button, idDriver12},
        {detectBox, idDetect},
        {rate2Button, idRate2},
        {rate1Button, idRate1},
        {rate0Button, idRate0},
        {stereoBox, idStereo},
        {sixteenBitBox, idSixteenBit},
        {qualityBox, idQuality},
        {amplificationButtons[0], idAmplification0},
        {amplificationButtons[1], idAmplification0 + 1},
        {amplificationButtons[2], idAmplification0 + 2},
        {amplificationButtons[3], idAmplification0 + 3},
        {amplificationButtons[4], idAmplification0 + 4},
    };
    // clicked (not toggled): a user's click or click() runs a rule, a selection made by readParms does
    // not.
    for (auto [button, id] : clickable)
        connect(button, &QAbstractButton::clicked, this, [this, id = id] { handler->selected(id); });

    readParms();
    show();
    activateWindow();
}

ORVWindow::Parameters::~Parameters() {
    if (mainWindow) mainWindow->noparams();
}

void ORVWindow::Parameters::readParms() {
    shownDriver = selk.getDriver();
    switch (shownDriver) {
        case 16:
            driver16Button->setChecked(true);
            break;
        case 14:
            driver14Button->setChecked(true);
            break;
        case 12:
            driver12Button->setChecked(true);
            break;
        default:
            break;
    }
    if (selk.getResolution() == 2) sixteenBitBox->click();
    if (selk.getChannels() == 2) stereoBox->click();
    if (selk.getQuality() == 1) qualityBox->click();
    if (!sixteenBitBox->isChecked()) qualityBox->setEnabled(false);
    const unsigned amplification = static_cast<unsigned char>(selk.getAmplification());
    if (amplification <= 4) amplificationButtons[amplification]->click();
    switch (selk.getSamplingRate()) {
        case 0:
            rate0Button->click();
            break;
        case 1:
            rate1Button->click();
            break;
        case 2:
            rate2Button->click();
            break;
        default:
            break;
    }
    dartField->setText(QString::number(static_cast<long>(selk.getDARTBuffer())));
    if (selk.getDetect() == 1) detectBox->click();
    VQueue<Language>& languages = mainWindow->getLanguages();
    for (int32_t i = 1; i <= languages.numberOfElements(); ++i)
        if (languages.elementAtPosition(i).name == mainWindow->getLanguage())
            languageList->setCurrentRow(i - 1);
}

void ORVWindow::Parameters::setDartRowEnabled(bool enabled) {
    dartRow->setEnabled(enabled);
    dartLabel->setEnabled(enabled);
    dartField->setEnabled(enabled);
    dartField->setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
}

void ORVWindow::Parameters::setQualityEnabled(bool enabled) {
    qualityBox->setEnabled(enabled);
    qualityBox->setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
}

void ORVWindow::Parameters::setRatesEnabled(bool enabled) {
    rate2Button->setEnabled(enabled);
    rate1Button->setEnabled(enabled);
    rate0Button->setEnabled(enabled);
}

void ORVWindow::Parameters::setFormatEnabled(bool enabled) {
    formatRow->setEnabled(enabled);
    stereoBox->setEnabled(enabled);
    sixteenBitBox->setEnabled(enabled);
}

bool ORVWindow::Parameters::Handler::selected(unsigned long id) {
    Parameters& w = window;
    switch (id) {
        case idDetect:
            if (w.detectBox->isChecked()) {
                // The driver chooses rate, channels, resolution and buffer itself, and quality is on.
                w.dartField->setText(QStringLiteral("0"));
                w.qualityBox->setChecked(true);
                w.qualityBox->setEnabled(false);
                w.setRatesEnabled(false);
                w.setFormatEnabled(false);
                w.setDartRowEnabled(false);
            } else {
                if (w.driver16Button->isChecked()) w.setDartRowEnabled(true);
                w.qualityBox->setEnabled(true);
                w.setRatesEnabled(true);
                w.setFormatEnabled(true);
            }
            return true;
        case idDriver16:
            w.driverPicked = true;
            if (!w.detectBox->isChecked()) w.setDartRowEnabled(true);
            return true;
        case idDriver14:
        case idDriver12:
            w.driverPicked = true;
            w.setDartRowEnabled(false);
            return true;
        case idSixteenBit:
            if (w.sixteenBitBox->isChecked()) {
                w.setQualityEnabled(true);
            } else {
                // Quality is offered only with 16-bit output; 8-bit output is always mixed that way.
                w.qualityBox->setChecked(true);
                w.setQualityEnabled(false);
            }
            return true;
        case idStereo:
        case idAmplification0:
        case idQuality:
            return true;
        default:
            return false;
    }
}

int ORVWindow::Parameters::applyParms() {
    ORVWindow& main = *mainWindow;
    // A list that lost its selection keeps the current language.
    VQueue<Language>& languages = main.getLanguages();
    const int row = languageList->currentRow();
    if (row >= 0 && languageList->item(row)->isSelected() && row + 1 <= languages.numberOfElements())
        main.setLanguageName(languages.elementAtPosition(row + 1).name);
    // A library that fails to load ends the program: its error window runs the event loop, where the
    // main window's close deletes this window. Nothing of the change may run after that.
    QPointer<Parameters> alive(this);
    if (!main.setLanguage() || !alive) return -1;

    // The window shows the driver that runs, which may stand in for the user's choice: only a driver
    // picked here becomes the new choice. Left as shown, the chosen one stays for the next start.
    const unsigned char selected = driver16Button->isChecked()   ? 16
                                   : driver14Button->isChecked() ? 14
                                   : driver12Button->isChecked() ? 12
                                                                 : 0;
    if (selected != 0 && (driverPicked || selected != shownDriver)) selk.setDriver(char(selected));
    selk.setChannels(stereoBox->isChecked() ? 2 : 1);
    selk.setResolution(sixteenBitBox->isChecked() ? 2 : 1);
    selk.setQuality(qualityBox->isChecked() ? 1 : 0);
    if (rate2Button->isChecked())
        selk.setSamplingRate(2);
    else if (rate1Button->isChecked())
        selk.setSamplingRate(1);
    else if (rate0Button->isChecked())
        selk.setSamplingRate(0);
    selk.setDetect(detectBox->isChecked() ? 1 : 0);
    for (int a = 0; a < 5; ++a)
        if (amplificationButtons[a]->isChecked()) selk.setAmplification(char(a));
    selk.setDARTBuffer(parseDartText(dartField->text().toStdString()));

    // Starting the sound system excludes every other call of the library: a load still running on the
    // loader thread is waited for and its module taken over (and played) here first.
    main.finishLoading();
    const auto volume = selk.getVolume();
    // Starting the sound system anew starts the engine anew: a module that plays, paused or not, is
    // stopped first and taken up again at the start of its position, with its speed and tempo; a paused
    // one is paused again.
    const int32_t status = RUXGETMODULESTATUS();
    const bool wasPlaying = status > 0 && (status & RUX_STATUS_PLAYING) != 0;  // -1: no engine running
    const bool wasPaused = wasPlaying && (status & RUX_STATUS_PAUSED) != 0;
    int32_t position = 0, tempo = 0;
    if (wasPlaying) {
        position = RUXGETPATTERN();
        tempo = RUXGETTEMPO();
        main.stopsnd();
    }
    selk.close();
    if (!selk.initOrFallBack({DRIVERS_SILENT})) {
        selk.setVolume(volume);
        return selk.startOutput();
    }
    selk.setVolume(volume);
    const int result = selk.startOutput();
    if (wasPlaying) {
        main.playsnd();
        for (int32_t p = 0; p < position; ++p) RUXBREAKPATTERN(1);
        RUXSETTEMPO(uint32_t(tempo));
        if (wasPaused) main.pausesnd();
    }
    return result;
}

bool ORVWindow::Parameters::command(unsigned long id) {
    if (id != idOk) return false;
    // The restart happens while the window is still shown.
    QPointer<Parameters> alive(this);
    applyParms();
    if (alive) close();
    return true;
}

ORVWindow::Parameters* openSettingsWindow(ORVWindow* mainWindow) {
    return new ORVWindow::Parameters(
        mainWindow->getLanguageLibrary()->loadString(ORVWindow::strSettingsTitle), mainWindow, 8192,
        mainWindow->getSelk());
}

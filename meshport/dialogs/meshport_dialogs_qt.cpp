/*
 * Builds the three dialogs from fixed layouts in dialog units. Each dialog gets the 8-point font,
 * its base units are measured from that font, and each control's template rectangle is mapped
 * through them to pixels, with its id as object name. The main dialog implements MeshportUi: its
 * buttons call MeshportDialogLogic, and the logic calls back for the list, the output field, the
 * file dialogs, Options and About. Paths cross between std::string and QString through QFile's
 * file-name encoding, so the bytes the logic compares match those the file dialogs return.
 */
#include "meshport_dialogs_qt.h"

#include <algorithm>

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// Dialog units to pixels, rounded to the nearest pixel.
int MapUnits(int units, int base, int div) {
    // Rounds units*base/div to the nearest pixel, with halves rounding up: 7 units with base 6 and
    // div 4 give (84+4)/8 = 11 for an exact 10.5, and 50 units give (600+4)/8 = 75.
    return (units * base * 2 + div) / (2 * div);
}

QString FromPath(const std::string& path) {
    // QFile's name codec uses the local 8-bit encoding, so a path taken from a file dialog
    // converts back to the same bytes.
    return QFile::decodeName(QByteArray::fromStdString(path));
}
std::string ToPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A dialog of w x h dialog units with its font set; returns its base units.
DialogBaseUnits SetUpDialog(QDialog* dialog, const char* caption, int w, int h) {
    QFont font = MeshportDialogFont();
    // The font is set before measuring, so the base units and the controls' own text metrics come
    // from the same font.
    dialog->setFont(font);
    dialog->setWindowTitle(QString::fromUtf8(caption));
    DialogBaseUnits units = BaseUnitsOf(font);
    QRect size = units.Map(0, 0, w, h);
    // The window gets a fixed size mapped through the same units as its controls, so it cannot be
    // resized and always fits the layout.
    dialog->setFixedSize(size.width(), size.height());
    return units;
}

template <typename Widget>
Widget* Place(Widget* widget, const DialogBaseUnits& units, int id, int x, int y, int w, int h) {
    // Labels pass -1 and keep an empty object name; only controls with dialog ids get one.
    if (id >= 0) widget->setObjectName(QString::number(id));
    widget->setGeometry(units.Map(x, y, w, h));
    return widget;
}

// Our sans-serif runs a little wider than the template's font; a text that
// would be cut off gets the room it needs, up to the dialog's right edge.
template <typename Widget> Widget* FitText(Widget* widget, QDialog* dialog) {
    // sizeHint gives the width the text needs in the actual font. The widget only grows, and never
    // past the dialog's right edge: at x 100 in a 400-pixel dialog, a need of 350 gets 300.
    int need = widget->sizeHint().width();
    if (need > widget->width())
        widget->resize(std::min(need, dialog->width() - widget->x()), widget->height());
    return widget;
}

QLabel* Static(QDialog* d, const DialogBaseUnits& u, const char* text, int x, int y, int w, int h) {
    QLabel* label = Place(new QLabel(QString::fromUtf8(text), d), u, -1, x, y, w, h);
    // Geometry is set before FitText, which compares the text's needed width with the mapped
    // width.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return FitText(label, d);
}

QPushButton* Button(QDialog* d, const DialogBaseUnits& u, int id, const char* text, int x, int y,
                    int w, int h) {
    auto* button = Place(new QPushButton(QString::fromUtf8(text), d), u, id, x, y, w, h);
    button->setAutoDefault(false); // Enter presses the default button, not the focused one
    return button;
}

QCheckBox* Check(QDialog* d, const DialogBaseUnits& u, int id, const char* text, int x, int y,
                 int w, int h) {
    return FitText(Place(new QCheckBox(QString::fromUtf8(text), d), u, id, x, y, w, h), d);
}

} // namespace

QRect DialogBaseUnits::Map(int x, int y, int w, int h) const {
    // Horizontal values scale by cx/4 and vertical ones by cy/8, so width and height follow the
    // same rule as position.
    return QRect(MapUnits(x, cx, 4), MapUnits(y, cy, 8), MapUnits(w, cx, 4), MapUnits(h, cy, 8));
}

QFont MeshportDialogFont() {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    QFontMetrics metrics(font);
    int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The 52 letters are about twice the average letter width when divided by 26, and (n+1)/2
    // halves that with rounding: a width of 364 gives 364/26 = 14 and (14+1)/2 = 7.
    return DialogBaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

// ---- Options ----

MeshportOptionsDialog::MeshportOptionsDialog(QWidget* parent) : QDialog(parent) {
    // 288 x 167 dialog units; every control position below is in the same units.
    DialogBaseUnits u = SetUpDialog(this, "MESHPORT - Options", 288, 167);
    QPushButton* ok = Button(this, u, 1, "OK", 66, 146, 50, 14);
    QPushButton* cancel = Button(this, u, 2, "Cancel", 177, 146, 50, 14);
    // With autoDefault off on every button, Enter always triggers OK.
    ok->setDefault(true);
    Static(this, u, "Animation name :", 19, 18, 55, 8);
    animName_ = Place(new QLineEdit(this), u, 1007, 77, 15, 196, 14);
    // The field limits match kMaxNameChars and kMaxScaleChars, so no typed value exceeds what the
    // settings expect.
    animName_->setMaxLength(kMaxNameChars);
    Static(this, u, "Scale :", 50, 34, 23, 8);
    scale_ = Place(new QLineEdit(this), u, 1009, 77, 32, 52, 14);
    scale_->setMaxLength(kMaxScaleChars);
    deformation_ =
        Check(this, u, 1012, "Handle consecutive files as a deformation to the first file", 24, 55,
              191, 10);
    modifyScaling_ = Check(this, u, 1011, "Modify scaling", 24, 67, 61, 10);
    saveUV_ = Check(this, u, 1008, "Save UV coordinates", 23, 78, 83, 10);
    appendAnim_ = Check(this, u, 1010, "Append animation to existing file as different animation",
                        24, 89, 185, 10);
    // Shown but inert: the user can change only the name and the UV box.
    deformation_->setEnabled(false);
    modifyScaling_->setEnabled(false);
    appendAnim_->setEnabled(false);

    // Keeps the scale field's enabled state tied to the Modify scaling box whenever its checked
    // state changes.
    connect(modifyScaling_, &QCheckBox::toggled, scale_,
            [this](bool on) { scale_->setEnabled(ScaleFieldEnabled(on)); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    animName_->setFocus();
}

void MeshportOptionsDialog::SetFields(const OptionsFields& f) {
    animName_->setText(QString::fromStdString(f.animName));
    scale_->setText(QString::fromStdString(f.scaleText));
    deformation_->setChecked(f.deformation);
    modifyScaling_->setChecked(f.modifyScaling);
    saveUV_->setChecked(f.saveUV);
    appendAnim_->setChecked(f.appendAnim);
    // setChecked emits toggled only when the state changes, so a box that stays unchecked would
    // not update the field; setting it directly covers that case.
    scale_->setEnabled(ScaleFieldEnabled(f.modifyScaling));
}

OptionsFields MeshportOptionsDialog::Fields() const {
    OptionsFields f;
    // Texts are returned as typed; the scale is parsed later by ApplyOptionsFields, not here.
    f.animName = animName_->text().toStdString();
    f.scaleText = scale_->text().toStdString();
    f.deformation = deformation_->isChecked();
    f.modifyScaling = modifyScaling_->isChecked();
    f.saveUV = saveUV_->isChecked();
    f.appendAnim = appendAnim_->isChecked();
    return f;
}

// ---- About ----

MeshportAboutDialog::MeshportAboutDialog(QWidget* parent) : QDialog(parent) {
    // The labels span the full 276-unit width, so centring places them in the middle of the box.
    DialogBaseUnits u = SetUpDialog(this, "About", 276, 140);
    QLabel* name = Static(this, u, "MESHPORT", 0, 30, 276, 10);
    QLabel* version = Static(this, u, "Version 1.00", 0, 54, 276, 8);
    name->setAlignment(Qt::AlignCenter);
    version->setAlignment(Qt::AlignCenter);
    // A copy of the label's font is made bold, so only the program name changes and the version
    // line keeps the dialog font.
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    QPushButton* ok = Button(this, u, 1, "OK", 113, 112, 50, 14);
    ok->setDefault(true);
    // OK is the only way out, because reject is overridden to do nothing.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

// ---- Main ----

MeshportMainDialog::MeshportMainDialog(MeshConverter convert, QWidget* parent)
    : QDialog(parent), logic_(*this, std::move(convert)) {
    // By default the prepared dialog runs modally; any result except Accepted yields an empty
    // list, which callers treat as cancel.
    runFileDialog = [](QFileDialog& dialog) {
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    };

    DialogBaseUnits u = SetUpDialog(this, "MESHPORT - Convert 3DS Files to ABC", 287, 130);
    QPushButton* convertButton = Button(this, u, 1, "Convert", 61, 109, 50, 14);
    QPushButton* quit = Button(this, u, 2, "Quit", 181, 109, 50, 14);
    convertButton->setDefault(true);
    Static(this, u, "Input files :", 14, 23, 35, 8);
    list_ = Place(new QListWidget(this), u, 1001, 57, 7, 162, 40);
    // The list only displays entries; nothing can be selected, since every command works on the
    // whole list.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Long names are clipped rather than scrolled sideways; the folder is shown in the tooltip.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPushButton* add = Button(this, u, 1002, "Add files", 221, 13, 50, 14);
    QPushButton* clear = Button(this, u, 1013, "Clear", 222, 30, 50, 14);
    Static(this, u, "Output file :", 15, 62, 37, 8);
    output_ = Place(new QLineEdit(this), u, 1003, 57, 59, 161, 14);
    output_->setMaxLength(kMaxNameChars);
    QPushButton* saveAs = Button(this, u, 1004, "Save as", 222, 59, 50, 14);
    QPushButton* options = Button(this, u, 1006, "Options", 121, 83, 50, 14);
    QPushButton* about = Button(this, u, 1005, "About", 121, 109, 50, 14);

    // Each button only forwards to the logic, which calls back through the private MeshportUi
    // overrides to update the screen.
    connect(convertButton, &QPushButton::clicked, this, [this] { logic_.Convert(); });
    connect(quit, &QPushButton::clicked, this, [this] { logic_.Quit(); });
    connect(add, &QPushButton::clicked, this, [this] { logic_.AddFiles(); });
    connect(clear, &QPushButton::clicked, this, [this] { logic_.Clear(); });
    connect(saveAs, &QPushButton::clicked, this, [this] { logic_.SaveAs(); });
    connect(options, &QPushButton::clicked, this, [this] { logic_.Options(); });
    connect(about, &QPushButton::clicked, this, [this] { logic_.About(); });
}

void MeshportMainDialog::ShowMessage(const std::string& text) {
    // messageBox defaults to qtBox_, which is created with this dialog as parent.
    messageBox->Show(kMeshportCaption, text, MsgBoxStyle::Ok, MsgBoxIcon::None);
}

std::vector<std::string> MeshportMainDialog::ChooseInputFiles() {
    QFileDialog dialog(this, QStringLiteral("Choose files to convert"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // ExistingFiles lets several existing files be chosen at once; paths come back in the dialog's
    // order, and the logic sorts them.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QStringLiteral("3DStudio mesh file (*.3ds)"));
    dialog.setDefaultSuffix(QStringLiteral("3ds"));
    std::vector<std::string> paths;
    for (const QString& path : runFileDialog(dialog))
        paths.push_back(ToPath(path));
    return paths;
}

std::string MeshportMainDialog::ChooseOutputFile() {
    QFileDialog dialog(this, QStringLiteral("Save as ..."));
    dialog.setAcceptMode(QFileDialog::AcceptSave); // asks before overwriting
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Talverin model file (*.abc)"));
    dialog.setDefaultSuffix(QStringLiteral("abc"));
    // An empty list, from cancel, becomes an empty string, which is how the logic recognises a
    // cancelled save.
    QStringList chosen = runFileDialog(dialog);
    return chosen.isEmpty() ? std::string() : ToPath(chosen.first());
}

bool MeshportMainDialog::EditOptions(OptionsFields& fields) {
    // A fresh Options dialog is built and filled each time. fields is written only on OK, so
    // Cancel leaves the caller's copy untouched.
    MeshportOptionsDialog dialog(this);
    dialog.SetFields(fields);
    if (dialog.exec() != QDialog::Accepted) return false;
    fields = dialog.Fields();
    return true;
}

void MeshportMainDialog::ShowAbout() {
    MeshportAboutDialog dialog(this);
    dialog.exec();
}

void MeshportMainDialog::ShowInputFiles(const std::vector<std::string>& files) {
    // The whole list is rebuilt on each call, in the order it is given, so it always matches the
    // logic's list.
    list_->clear();
    // Names only, so the 162-unit list shows what tells the files apart.
    for (const std::string& file : files) {
        // An item created with list_ as parent is appended to it and owned by it.
        auto* item = new QListWidgetItem(FromPath(ListedName(file)), list_);
        item->setToolTip(FromPath(ListedFolder(file)));
    }
}

std::string MeshportMainDialog::OutputText() {
    return ToPath(output_->text());
}

void MeshportMainDialog::SetOutputText(const std::string& text) {
    output_->setText(FromPath(text));
}

void MeshportMainDialog::EndDialog() {
    // done(0) makes exec return in RunMeshportDialogWith.
    done(0);
}

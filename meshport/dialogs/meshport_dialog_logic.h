// The main dialog's behaviour without any widget toolkit: the settings, the
// list of input files, the commands and their checks and messages. The
// widgets, message boxes and file dialogs are reached through MeshportUi, so
// the whole flow can be exercised without a display.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "meshport.h"

// Process-wide settings, kept while the program runs. Only the animation name
// reaches the conversion; the rest is shown and stored by the Options dialog.
struct MeshportSettings {
    std::string animName = "Idle";
    float scale = 1.0f;
    bool deformation = true;    // 1012 "Handle consecutive files as a deformation ..."
    bool saveUV = true;         // 1008 "Save UV coordinates"
    bool modifyScaling = false; // 1011 "Modify scaling"
    bool appendAnim = false;    // 1010 "Append animation to existing file ..."
};

// What the Options dialog shows and gives back, as the fields hold it.
struct OptionsFields {
    std::string animName;  // 1007
    std::string scaleText; // 1009
    bool deformation = false;
    bool modifyScaling = false;
    bool saveUV = false;
    bool appendAnim = false;
};

// Field lengths, in characters; the fields themselves hold no more.
constexpr int kMaxNameChars = 4095; // output and animation names
constexpr int kMaxScaleChars = 255; // the scale field

// The scale as the Options dialog shows it ("%f", so 1.0 is "1.000000"),
// independent of the user's locale.
std::string FormatScale(float scale);
// The scale typed into the Options dialog: leading blanks and a number
// prefix as the C conversion reads it; 0, letters or nothing give 1.0.
float ParseScale(const std::string& text);
// The scale field is editable exactly when scaling may be modified.
inline bool ScaleFieldEnabled(bool modifyScaling) {
    return modifyScaling;
}

// Opening the Options dialog: a scale of 0 is first set to 1.
OptionsFields OptionsFieldsFor(MeshportSettings& settings);
// OK in the Options dialog.
void ApplyOptionsFields(const OptionsFields& fields, MeshportSettings& settings);

// Puts the list in natural order of the full paths (NaturalLess), which never
// depends on the order of adding.
void SortInputFiles(std::vector<std::string>& files);
// What the list box shows for a path: its file name ("" for none).
std::string ListedName(const std::string& path);
// The tooltip of a list entry: the folder of the path ("" for none).
std::string ListedFolder(const std::string& path);

// The conversion: files in list order, output name, animation name.
using MeshConverter = std::function<MeshportResult(
    const std::vector<std::string>& files, const std::string& output, const std::string& animName)>;

// What the dialog logic needs from the screen.
class MeshportUi {
  public:
    virtual ~MeshportUi() = default;
    // A message box captioned "MESHPORT" with an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // The open-file dialog; full paths of the chosen files, none on cancel.
    virtual std::vector<std::string> ChooseInputFiles() = 0;
    // The save-file dialog; the chosen path, empty on cancel.
    virtual std::string ChooseOutputFile() = 0;
    // The Options dialog, filled with fields; true and the edited fields on OK.
    virtual bool EditOptions(OptionsFields& fields) = 0;
    virtual void ShowAbout() = 0;
    // The list box (1001) shows exactly these entries, in this order, each by
    // its ListedName with its ListedFolder as tooltip.
    virtual void ShowInputFiles(const std::vector<std::string>& files) = 0;
    // The output edit field (1003).
    virtual std::string OutputText() = 0;
    virtual void SetOutputText(const std::string& text) = 0;
    // Ends the main dialog, and with it the program.
    virtual void EndDialog() = 0;
};

class MeshportDialogLogic {
  public:
    MeshportDialogLogic(MeshportUi& ui, MeshConverter convert);

    // The commands, by control id.
    void AddFiles(); // 1002; a file already listed, however named, is not added again
    void Clear();    // 1013
    void SaveAs();   // 1004
    void Options();  // 1006
    void About();    // 1005
    void Quit();     // 2, and the close box
    void Convert();  // 1; refuses an output that is one of the listed files

    const std::vector<std::string>& InputFiles() const { return files_; }
    MeshportSettings& Settings() { return settings_; }

  private:
    MeshportUi& ui_;
    MeshConverter convert_;
    MeshportSettings settings_;
    std::vector<std::string> files_; // always sorted, no file twice
};

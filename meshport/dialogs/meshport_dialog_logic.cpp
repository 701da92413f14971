/*
 * Dialog behaviour kept apart from the window: MeshportDialogLogic holds the input list and the
 * settings, answers each command through the MeshportUi it was given, and hands the list, output
 * name and animation name to the injected converter. Options travel through OptionsFields, with
 * the scale shown as text by FormatScale and read back by ParseScale, so a zero or unreadable
 * scale becomes 1. The list never holds the same file twice and is kept in natural order.
 */
#include "meshport_dialog_logic.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <utility>

#include "cli.h"

std::string FormatScale(float scale) {
    // to_chars rather than printf: the dialog program runs under the user's
    // locale, and the field must read back with ParseScale.
    char buf[128];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(scale),
                             std::chars_format::fixed, 6);
    // If formatting fails, the text of the default scale 1 is used.
    if (res.ec != std::errc()) return "1.000000";
    return std::string(buf, res.ptr);
}

float ParseScale(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // Leading blanks and one '+' are skipped; text that does not parse leaves 0, which becomes 1,
    // and trailing text is ignored. So " +2.5" gives 2.5, "3x" gives 3, and "abc" or "0" gives 1.
    if (i < text.size() && text[i] == '+') ++i; // from_chars takes '-' only
    double value = 0.0;
    std::from_chars(text.data() + i, text.data() + text.size(), value);
    float scale = static_cast<float>(value);
    return scale == 0.0f ? 1.0f : scale;
}

OptionsFields OptionsFieldsFor(MeshportSettings& settings) {
    // A zero scale is normalised to 1 in the settings themselves, not only in the shown field.
    if (settings.scale == 0.0f) settings.scale = 1.0f;
    OptionsFields f;
    f.animName = settings.animName;
    f.scaleText = FormatScale(settings.scale);
    f.deformation = settings.deformation;
    f.modifyScaling = settings.modifyScaling;
    f.saveUV = settings.saveUV;
    f.appendAnim = settings.appendAnim;
    return f;
}

void ApplyOptionsFields(const OptionsFields& fields, MeshportSettings& settings) {
    settings.animName = fields.animName;
    // Only the first kMaxScaleChars characters are parsed.
    settings.scale = ParseScale(fields.scaleText.substr(0, kMaxScaleChars));
    settings.deformation = fields.deformation;
    settings.modifyScaling = fields.modifyScaling;
    settings.saveUV = fields.saveUV;
    settings.appendAnim = fields.appendAnim;
}

void SortInputFiles(std::vector<std::string>& files) {
    // stable_sort keeps the earlier order of names NaturalLess counts as equal.
    std::stable_sort(files.begin(), files.end(), NaturalLess);
}

std::string ListedName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string ListedFolder(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

MeshportDialogLogic::MeshportDialogLogic(MeshportUi& ui, MeshConverter convert)
    : ui_(ui), convert_(std::move(convert)) {}

void MeshportDialogLogic::AddFiles() {
    std::vector<std::string> chosen = ui_.ChooseInputFiles();
    if (chosen.empty()) return;
    // The same file twice would become two keyframes of one pose.
    for (const std::string& file : chosen) {
        // Checked against the list as it grows, so a file chosen twice in one pass is added once.
        bool listed = std::any_of(files_.begin(), files_.end(),
                                  [&](const std::string& f) { return SameFile(f, file); });
        if (!listed) files_.push_back(file);
    }
    SortInputFiles(files_);
    ui_.ShowInputFiles(files_);
}

void MeshportDialogLogic::Clear() {
    files_.clear();
    ui_.ShowInputFiles(files_);
}

void MeshportDialogLogic::SaveAs() {
    std::string path = ui_.ChooseOutputFile();
    if (!path.empty()) ui_.SetOutputText(path);
}

void MeshportDialogLogic::Options() {
    OptionsFields fields = OptionsFieldsFor(settings_);
    if (ui_.EditOptions(fields)) ApplyOptionsFields(fields, settings_);
}

void MeshportDialogLogic::About() {
    ui_.ShowAbout();
}

void MeshportDialogLogic::Quit() {
    ui_.EndDialog();
}

void MeshportDialogLogic::Convert() {
    std::string output = ui_.OutputText();
    if (output.empty()) {
        ui_.ShowMessage(kMsgNoOutput);
        return;
    }
    if (files_.empty()) {
        ui_.ShowMessage(kMsgNoInput);
        return;
    }
    // The checks run in order (output name, inputs, overlap) and only the first failing one is
    // reported.
    if (!InputNamedAsOutput(output, files_).empty()) {
        ui_.ShowMessage(kMsgOutputIsInput);
        return;
    }
    MeshportResult result = convert_(files_, output, settings_.animName);
    if (result.status != kMeshportOk) {
        // The list and the output name stay for another try.
        ui_.ShowMessage(result.message.empty() ? kMsgLoadFailed : result.message);
        return;
    }
    // The dialog closes only after a successful conversion.
    ui_.EndDialog();
}

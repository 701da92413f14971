/*
 * Installing a scene bumps the shared generation so that element records handed out earlier are
 * rejected; custom values go into the same shared state. One lazily built Ui record sends message
 * boxes to the installed box or a stderr fallback, and records every status and debug text,
 * echoing it on stderr while echo is on.
 */
#include "saa_host.h"

#include <cstdio>

#include "saa_internal.h"

namespace {

struct Ui {
    StderrMsgBox stderrBox;
    MsgBox* box = nullptr;
    bool echo = true;
    std::vector<std::string> status;
    std::vector<std::string> debug;
};

Ui& GetUi() {
    static Ui ui;
    return ui;
}

} // namespace

void SaaSetScene(SaaScene* scene) {
    saa::State& st = saa::GetState();
    st.scene = scene;
    // Bumped even when the same scene is installed again, so its earlier records also stop being
    // valid.
    st.generation++;
}

SaaScene* SaaGetScene() {
    return saa::GetState().scene;
}

void* SaaSetCustomValues(SaaCustomValues* values) {
    saa::GetState().values = values;
    return values;
}

void SaaSetMsgBox(MsgBox* box) {
    GetUi().box = box;
}

MsgBoxAnswer SaaShowMessage(const std::string& caption, const std::string& text, MsgBoxStyle style,
                            MsgBoxIcon icon) {
    Ui& ui = GetUi();
    MsgBox* box = ui.box ? ui.box : &ui.stderrBox;
    return box->Show(caption, text, style, icon);
}

void SaaSetStatusText(const char* text) {
    Ui& ui = GetUi();
    // A null text is recorded as an empty string.
    ui.status.emplace_back(text ? text : "");
    if (ui.echo) std::fprintf(stderr, "status: %s\n", ui.status.back().c_str());
}

void SaaDebugOutput(const char* text) {
    Ui& ui = GetUi();
    ui.debug.emplace_back(text ? text : "");
    // Unlike status texts, no newline is added here.
    if (ui.echo) std::fprintf(stderr, "debug: %s", ui.debug.back().c_str());
}

void SaaSetEcho(bool on) {
    GetUi().echo = on;
}

const std::vector<std::string>& SaaStatusTexts() {
    return GetUi().status;
}

const std::vector<std::string>& SaaDebugOutputs() {
    return GetUi().debug;
}

void SaaClearRecorded() {
    GetUi().status.clear();
    GetUi().debug.clear();
}

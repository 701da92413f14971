// Message boxes: a caption, a text, the buttons to answer with and an icon.
// Programs show them through MsgBox, so a dialog program gets a Qt box, a
// batch run a line on standard error, and a test the recording box.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

enum class MsgBoxStyle { Ok, OkCancel, YesNo };
enum class MsgBoxIcon { None, Information, Warning, Error, Question };
enum class MsgBoxAnswer { Ok, Cancel, Yes, No };

class MsgBox {
  public:
    virtual ~MsgBox() = default;
    // Shows text under caption with the style's buttons and returns the
    // button chosen; closing the box answers Cancel, or No for Yes/No.
    virtual MsgBoxAnswer Show(const std::string& caption, const std::string& text,
                              MsgBoxStyle style, MsgBoxIcon icon) = 0;
};

// The answer a box gives when nobody can choose: OK, or the choice that
// leaves things as they are (Cancel, No).
MsgBoxAnswer UnattendedAnswer(MsgBoxStyle style);

// Writes "CAPTION: text" on a line of its stream (standard error unless
// another is given) and gives the unattended answer.
class StderrMsgBox : public MsgBox {
  public:
    StderrMsgBox();
    explicit StderrMsgBox(std::ostream& out) : out_(out) {}
    MsgBoxAnswer Show(const std::string& caption, const std::string& text, MsgBoxStyle style,
                      MsgBoxIcon icon) override;

  private:
    std::ostream& out_;
};

// Remembers every box shown and gives the preset answer (OK unless set).
class RecordingMsgBox : public MsgBox {
  public:
    struct Shown {
        std::string caption;
        std::string text;
        MsgBoxStyle style;
        MsgBoxIcon icon;
    };

    MsgBoxAnswer Show(const std::string& caption, const std::string& text, MsgBoxStyle style,
                      MsgBoxIcon icon) override;
    // The texts shown, in order.
    std::vector<std::string> Texts() const;

    std::vector<Shown> shown;
    MsgBoxAnswer answer = MsgBoxAnswer::Ok;
};

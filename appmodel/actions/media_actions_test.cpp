/*
 * Checks the three media actions against fixed terminal lines. Each property set must convert to
 * an exact line, and each line must read back and write the same line. Init must fill its defaults
 * and reject malformed numbers, form text must follow the published storing rules, and
 * AdditionalInfo, GetValues and References must answer as shown. Every test works on a fresh
 * TKestrumFile and the logic test helpers, with no other setup.
 */
#include "appmodel/actions/logic_test_support.h"
#include "appmodel/actions/media_actions.h"

#include <gtest/gtest.h>

namespace ferro {
namespace {

using namespace logictest;

// The class name picks the action to build, props are its form-file property lines, and line is
// the expected terminal line, which the round trip also reads as input.
struct LineCase {
    const char* className;
    Lines props;
    std::string line;
};

// The sound type is written as its ordinal: stFile is the sixth name, so "$00285", and
// stTextToSpeech gives "$00284". Width 640 gives "$0231640" and the default 0 gives "$02310". Only
// the time and sound lines carry the "Input data|Output data" pair after the id.
const LineCase kLines[] = {
    // The image action never takes the pair of fixed fields.
    {"TActionImage",
     {"ActionName = 'Pic'", "ActionId = 'LImage 1'", "Photo = True", "Extension = 'jpg'",
      "FileNameTo = 'pic'", "Width = 640", "Input = True", "InputAction = 'Note'"},
     "Pic|LImage 1|$03001|$03010|$03091|$03110|$0310Note|$03030|$0304|$0305|$0306jpg|$0231640|"
     "$0308pic"},
    {"TActionImage",
     {"ActionName = 'Sign'", "ActionId = 'LImage 2'", "Signature = True", "UseActionValue = True",
      "ActionValue = 'Name'", "StaticValue = 's'"},
     "Sign|LImage 2|$03000|$03011|$03090|$03110|$0310|$03031|$0304s|$0305Name|$0306|$02310|"
     "$0308"},
    {"TActionTime",
     {"ActionName = 'Now'", "ActionId = 'Timed 1'", "Format = 'hh:nn'", "Utc = True"},
     "Now|Timed 1|Input data|Output data|$0001hh:nn|$01711"},
    {"TActionSound",
     {"ActionName = 'Beep'", "ActionId = 'Sound 1'", "SoundType = stFile",
      "ActionValue = 'ignored'", "FileNameTo = 'a.wav'"},
     "Beep|Sound 1|Input data|Output data|$00285|$02490|$02460|$0247|$0143ignored|$0248a.wav|"},
    {"TActionSound",
     {"ActionName = 'Say'", "ActionId = 'Sound 2'", "SoundType = stTextToSpeech",
      "UseActionValue = True", "ActionValue = 'Msg'", "RecordSound = False"},
     "Say|Sound 2|Input data|Output data|$00284|$02490|$02461|$0247|$0143Msg|$0248|"},
};

TEST(MediaActions, EachClassConvertsToItsLine) {
    for (const LineCase& c : kLines)
        EXPECT_EQ(ConvertedLine(c.className, c.props), c.line) << c.line;
    // With Ver3Compatible = False given as a file property, the time line drops the "Input
    // data|Output data" pair.
    EXPECT_EQ(ConvertedLine("TActionTime", {"ActionName = 'T'", "ActionId = 'Timed 1'"},
                            {"Ver3Compatible = False"}),
              "T|Timed 1|$0001|$01710");
}

// All cases share one file, and Write must reproduce each line exactly, so field order and empty
// fields must not change between reading and writing.
TEST(MediaActions, LinesReadBackToThemselves) {
    TKestrumFile file;
    for (const LineCase& c : kLines) {
        std::string written;
        if (std::string(c.className) == "TActionImage")
            written = ReadLine<TActionImage>(c.line, file)->Write(file);
        else if (std::string(c.className) == "TActionTime")
            written = ReadLine<TActionTime>(c.line, file)->Write(file);
        else
            written = ReadLine<TActionSound>(c.line, file)->Write(file);
        EXPECT_EQ(written, c.line);
    }
}

TEST(MediaActions, InitDefaults) {
    TKestrumFile file;
    EXPECT_EQ(TActionImage().Width, 0);
    // A fresh image action has Width 0, but a line without "$0231" reads -1, so Init does not fall
    // back to the member default.
    EXPECT_EQ(ReadLine<TActionImage>("I|LImage 1", file)->Width, -1);
    EXPECT_THROW(ReadLine<TActionImage>("I|LImage 1|$0231wide", file), EConvertError);
    auto time = ReadLine<TActionTime>("T|Timed 1", file);
    EXPECT_EQ(time->Format, "");
    EXPECT_FALSE(time->Utc);
    EXPECT_EQ(ReadLine<TActionSound>("S|Sound 1", file)->SoundType, TSoundType::stOk);
    // Ordinal 7 lies outside the six sound types and reads as stOk, while 3 reads as stWarning,
    // the fourth name.
    EXPECT_EQ(ReadLine<TActionSound>("S|Sound 1|$00287", file)->SoundType, TSoundType::stOk);
    EXPECT_EQ(ReadLine<TActionSound>("S|Sound 1|$00283", file)->SoundType, TSoundType::stWarning);
    EXPECT_THROW(ReadLine<TActionSound>("S|Sound 1|$0028x", file), EConvertError);
}

TEST(MediaActions, StoringRulesOfFormText) {
    TKestrumFile file;
    // Three actions share one form text, and the sound's ActionValue is set while its type stays
    // stOk.
    file.AddAction(std::make_unique<TActionImage>());
    auto& sound = static_cast<TActionSound&>(file.AddAction(std::make_unique<TActionSound>()));
    sound.ActionValue = "said";
    file.AddAction(std::make_unique<TActionTime>());
    Lines text;
    ComponentToStrings(file, text);
    auto has = [&](const std::string& s) {
        return std::any_of(text.begin(), text.end(),
                           [&](const std::string& l) { return l.find(s) != std::string::npos; });
    };
    // Ordinals without a default are always written.
    for (const char* always :
         {"Signature = False", "Photo = False", "Input = False", "SelectFile = False", "Width = 0",
          "RecordSound = False", "SoundType = stOk", "UseActionValue = False", "Utc = False"})
        EXPECT_TRUE(has(always)) << always;
    // With stOk the sound's ActionValue is left out of the form text; once the type is
    // stTextToSpeech it is written.
    EXPECT_FALSE(has("ActionValue = 'said'"));
    sound.SoundType = TSoundType::stTextToSpeech;
    text.clear();
    ComponentToStrings(file, text);
    EXPECT_TRUE(has("ActionValue = 'said'"));
}

TEST(MediaActions, DesignHooks) {
    TActionImage image;
    EXPECT_EQ(image.AdditionalInfo(), "Photo");
    image.SelectFile = true;
    EXPECT_EQ(image.AdditionalInfo(), "Select file");
    image.Signature = true;
    // With both flags set, Signature is reported over Select file.
    EXPECT_EQ(image.AdditionalInfo(), "Signature");

    TActionTime time;
    time.SetActionName("Now");
    Lines values;
    time.GetValues(values);
    EXPECT_EQ(values, Lines{"Now"});

    TActionSound sound;
    sound.SoundType = TSoundType::stTextToSpeech;
    EXPECT_EQ(sound.AdditionalInfo(), "Speech");
    sound.ActionValue = "Msg.Text";
    sound.FileNameTo = "Rec";
    // "Msg.Text" refers to the action "Msg", but only once UseActionValue is set.
    EXPECT_FALSE(sound.References("Msg"));
    sound.UseActionValue = true;
    EXPECT_TRUE(sound.References("Msg"));
    // FileNameTo counts as a reference only while RecordSound is set.
    EXPECT_FALSE(sound.References("Rec"));
    sound.RecordSound = true;
    EXPECT_TRUE(sound.References("Rec"));
    // RecordSound decides the info text even though the type is still stTextToSpeech.
    EXPECT_EQ(sound.AdditionalInfo(), "Record");
}

} // namespace
} // namespace ferro

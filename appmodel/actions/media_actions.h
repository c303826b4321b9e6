#pragma once

// Three small actions of the terminal: taking a picture (photo, signature
// or a selected file), providing the time, and playing, speaking or
// recording sound.

#include "appmodel/actions/kestrum_action.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferro {

enum class TSoundType { stOk, stDone, stError, stWarning, stTextToSpeech, stFile };
inline constexpr std::string_view kSoundTypeNames[] = {"stOk",      "stDone",         "stError",
                                                       "stWarning", "stTextToSpeech", "stFile"};
constexpr std::span<const std::string_view> EnumNames(TSoundType) {
    return kSoundTypeNames;
}

class TActionImage : public PublishedClass<TActionImage, TKestrumAction> {
public:
    static ClassDecl Published();

    bool UseActionValue = false;
    std::string ActionValue;
    std::string StaticValue;
    std::string Extension;
    std::string FileNameTo;
    bool Signature = false;
    bool Photo = false;
    bool Input = false;
    bool SelectFile = false;
    std::string InputAction;
    std::int32_t Width = 0;

    int GetImageIndex() const override { return 16; }
    // Never with the pair of fixed fields.
    std::string Write(const TKestrumFile& file) const override;
    std::string BaseName() const override { return "LImage "; }
    // A line without a width reads back with Width -1.
    void Init(const TKestrumFile& file, const std::vector<std::string>& properties) override;

    std::string AdditionalInfo() const override;
};

class TActionTime : public PublishedClass<TActionTime, TKestrumAction> {
public:
    static ClassDecl Published();

    std::string Format;
    bool Utc = false;

    int GetImageIndex() const override { return 12; }
    std::string Write(const TKestrumFile& file) const override;
    std::string BaseName() const override { return "Timed "; }
    void Init(const TKestrumFile& file, const std::vector<std::string>& properties) override;

    void GetValues(std::vector<std::string>& items) const override;
};

class TActionSound : public PublishedClass<TActionSound, TKestrumAction> {
public:
    static ClassDecl Published();

    bool RecordSound = false;
    TSoundType SoundType = TSoundType::stOk;
    std::string StaticValue;
    bool UseActionValue = false;
    std::string ActionValue;
    std::string FileNameTo;

    int GetImageIndex() const override { return 6; }
    std::string Write(const TKestrumFile& file) const override;
    std::string BaseName() const override { return "Sound "; }
    // A missing type, or one outside the enumeration, reads as stOk; a
    // malformed number fails with EConvertError.
    void Init(const TKestrumFile& file, const std::vector<std::string>& properties) override;

    std::string AdditionalInfo() const override;
    bool References(std::string_view name) const override;
};

} // namespace ferro

#pragma once

#include <QChar>
#include <QString>
#include <cstdint>
#include <sys/types.h>

class QWidget;

namespace ferro {

// The folder of the running program file, with a trailing "/".
QString GetExeFolder();

// The console's INI file: the common application data folder, SubFolder
// ("\" counts as "/"), and the program file's name with the extension ".ini".
QString GetConsoleIniName(const QString& SubFolder);

// INI writers through the project's own INI code (section and key names
// ignore letter case, other lines stay as they are, the file is replaced
// atomically). True on success; a failure is reported only by the result.
// A new file gets `mode`.
bool IniWriteString(const QString& FileName, const QString& Section, const QString& Key,
                    const QString& Value, mode_t mode = 0644);
bool IniWriteInteger(const QString& FileName, const QString& Section, const QString& Key,
                     std::int32_t Value, mode_t mode = 0644);
bool IniWriteBool(const QString& FileName, const QString& Section, const QString& Key, bool Value,
                  mode_t mode = 0644);

// Readers with the defaults given; a missing file or key gives the default.
QString IniReadString(const QString& FileName, const QString& Section, const QString& Key,
                      const QString& Default);
int IniReadInteger(const QString& FileName, const QString& Section, const QString& Key,
                   int Default);

// Form placement text: "left|top|right|bottom|maximised" in screen pixels
// (right = left + width, bottom = top + height, maximised 1 or 0).
QString GetFormPlacement(const QWidget& Form);
// Applies a placement text (";" also separates). Left and top are applied
// when above 0 and below the screen's width and height; width and height are
// taken from right and bottom minus the form's present left and top and
// applied when above 0 and below the screen's width and height; a fifth
// number 1 maximises the form. A missing or broken field ends it silently,
// the fields before it staying applied. An empty text does nothing.
void SetFormPlacement(QWidget& Form, const QString& Text);
// The same through section "FormPlacement" of an INI file, key = the form's
// object name.
void LoadFormPlacement(QWidget& Form, const QString& IniFile);
void SaveFormPlacement(const QWidget& Form, const QString& IniFile);

// The field number Index (from 0) of Text split at Separator; with Quotes a
// double quote switches quoting on and off (and stays in the field) and a
// separator inside quotes does not split. A field beyond the last is empty.
QString ExtractToken(const QString& Text, QChar Separator, int Index, bool Quotes);

// Message box shortcuts.
void ShowInfo(const QString& Text);
// True for Yes.
bool AskYesNo(const QString& Text);
// 6 for Yes, 7 for No, 12 for All (2 when the box is closed).
int AskYesNoAll(const QString& Text);

// Bits counted from 1 (1 is the lowest); the shift count Bit - 1 is taken
// modulo 32, so bit 33 is bit 1 and bit 0 the highest bit.
bool IsBitSet(std::int32_t Value, int Bit);
std::int32_t SetBit(std::int32_t Value, int Bit);

} // namespace ferro

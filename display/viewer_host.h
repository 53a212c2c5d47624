#pragma once
// What the viewer logic asks of whoever hosts it (the plug-in shell, a test, the command line):
// the settings file and repaints. The viewer layer knows no windows and no files of its own; the
// host hands it this record. A missing record or member means: settings read as their fallbacks,
// writes and repaints do nothing (the command line and the thumbnail path run that way).
#include <cstddef>
#include <string>

namespace velmora {

struct ViewerState;

struct ViewerHost {
    int (*readSettingInt)(const std::u16string& section, const std::u16string& key, int fallback) = nullptr;
    // At most bufferUnits - 1 units, as the profile functions read with a buffer of that size.
    std::u16string (*readSettingText)(const std::u16string& section, const std::u16string& key,
                                      const std::u16string& fallback, size_t bufferUnits) = nullptr;
    void (*writeSettingInt)(const std::u16string& section, const std::u16string& key, int value) = nullptr;
    void (*writeSettingText)(const std::u16string& section, const std::u16string& key,
                             const std::u16string& value) = nullptr;
    // Schedules a repaint of the image view when it exists.
    void (*repaint)(ViewerState& state) = nullptr;
    // Cine: one call of the viewer's cine tick after delayMilliseconds on the GUI thread (a
    // later call replaces an earlier one), cancelling it, and a clock in milliseconds.
    void (*scheduleCine)(ViewerState& state, double delayMilliseconds) = nullptr;
    void (*cancelCine)(ViewerState& state) = nullptr;
    double (*clockMilliseconds)() = nullptr;
};

// A setting's text as an integer, as the profile functions read one: leading blanks, an optional
// sign and decimal digits, limited to the int range; text without digits reads as 0. Shared by
// the hosts that keep settings as text.
[[nodiscard]] int parseSettingInt(const std::u16string& text);

// Through a host record that may be null; the state's forms use its host.
[[nodiscard]] std::u16string hostReadSettingText(const ViewerHost* host, const std::u16string& section,
                                                 const std::u16string& key, const std::u16string& fallback,
                                                 size_t bufferUnits);
[[nodiscard]] int hostReadSettingInt(const ViewerState& state, const std::u16string& section, const std::u16string& key,
                                     int fallback);
[[nodiscard]] std::u16string hostReadSettingText(const ViewerState& state, const std::u16string& section,
                                                 const std::u16string& key, const std::u16string& fallback,
                                                 size_t bufferUnits);
void hostWriteSettingInt(const ViewerState& state, const std::u16string& section, const std::u16string& key, int value);
void hostWriteSettingText(const ViewerState& state, const std::u16string& section, const std::u16string& key,
                          const std::u16string& value);
void hostRepaint(ViewerState& state);

}  // namespace velmora

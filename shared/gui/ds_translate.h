#pragma once

#include <QObject>
#include <functional>
#include <vector>

class QWidget;

namespace ferro {

// A translator of user interface texts. Handlers registered for a class are
// called only while a translator is set and active.
class TTranslator {
public:
    virtual ~TTranslator() = default;
    virtual bool Active() const = 0;
};

// The translation hook that dialogs call when they are shown: a list of
// (class, handler) pairs and one translator. Translating a component calls
// the handler of the first pair whose class the component is or derives
// from, and only while a translator is set and active. Nothing in the
// programs sets a translator or registers a pair, so every call does
// nothing; the hook is here for translations added later.
class TTranslateRegistry {
public:
    using Handler = std::function<void(QObject& component, TTranslator& translator)>;

    void RegisterClass(const QMetaObject& metaObject, Handler handler);
    void SetTranslator(TTranslator* translator) { translator_ = translator; }
    TTranslator* Translator() const { return translator_; }

    // The component alone.
    void TranslateComponent(QObject& component) const;
    // The form and every component it owns (its whole object tree).
    void TranslateForm(QWidget& form) const;
    // The control and, recursively, every child control.
    void TranslateControl(QWidget& control) const;

    // The registry of the program, created on first use and freed at the
    // program's end.
    static TTranslateRegistry& Instance();

private:
    struct Pair {
        const QMetaObject* metaObject;
        Handler handler;
    };
    std::vector<Pair> pairs_;
    TTranslator* translator_ = nullptr;
};

} // namespace ferro

/*
 * Passes Qt objects to the translation handlers registered for their class. Every entry point
 * returns at once while no translator is set or the translator is inactive; TranslateForm and
 * TranslateControl walk a tree and hand each object to TranslateComponent.
 */
#include "shared/gui/ds_translate.h"

#include <QWidget>

namespace ferro {

void TTranslateRegistry::RegisterClass(const QMetaObject& metaObject, Handler handler) {
    pairs_.push_back(Pair{&metaObject, std::move(handler)});
}

void TTranslateRegistry::TranslateComponent(QObject& component) const {
    if (translator_ == nullptr || !translator_->Active())
        return;
    for (const Pair& pair : pairs_) {
        // Pairs are checked in registration order and only the first match runs, so a handler
        // registered earlier for a base class hides later handlers for its subclasses.
        if (component.metaObject()->inherits(pair.metaObject)) {
            pair.handler(component, *translator_);
            return;
        }
    }
}

void TTranslateRegistry::TranslateForm(QWidget& form) const {
    if (translator_ == nullptr || !translator_->Active())
        return;
    TranslateComponent(form);
    // findChildren searches recursively by default, so this reaches every QObject in the tree,
    // widget or not.
    for (QObject* child : form.findChildren<QObject*>())
        TranslateComponent(*child);
}

void TTranslateRegistry::TranslateControl(QWidget& control) const {
    if (translator_ == nullptr || !translator_->Active())
        return;
    TranslateComponent(control);
    for (QWidget* child : control.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        TranslateControl(*child);
}

TTranslateRegistry& TTranslateRegistry::Instance() {
    static TTranslateRegistry registry;
    return registry;
}

} // namespace ferro

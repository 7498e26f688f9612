/*
 * Remembers a target widget, through a pointer that turns null when it is deleted, and shows
 * itself.
 */
#include "VirtualKeyboard.h"

VirtualKeyboard::VirtualKeyboard(QWidget* parent) : QWidget(parent) {}
VirtualKeyboard::~VirtualKeyboard() {}
void VirtualKeyboard::setTarget(QWidget* t) { target_ = t; }
void VirtualKeyboard::showFor(QWidget* t) { setTarget(t); show(); }
void VirtualKeyboard::sendKey(int, const QString&) {}

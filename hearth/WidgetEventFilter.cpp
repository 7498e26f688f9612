/*
 * Lets events pass: the answer is false for any input.
 */
#include "WidgetEventFilter.h"

bool WidgetEventFilter::filter(QObject*, QEvent*) { return false; }

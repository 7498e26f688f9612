#include "MyKeyboardFilter.h"

bool MyKeyboardFilter::filter(int, int, int, bool, bool)
{
    return false;
}

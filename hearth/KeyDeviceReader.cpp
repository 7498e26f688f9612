#include "KeyDeviceReader.h"

#include <linux/input.h>

KeyDeviceReader::KeyDeviceReader(const QString& path, QObject* parent)
    : QObject(parent), path_(path), fd_(-1), isFifo_(false), failureLogged_(false), notifier_(nullptr) {}
KeyDeviceReader::~KeyDeviceReader() { close(); }
void KeyDeviceReader::open() {}
void KeyDeviceReader::close() {}
bool KeyDeviceReader::decodeRecord(const char*, int, Key*) { return false; }
int KeyDeviceReader::recordSize() { return int(sizeof(input_event)); }
void KeyDeviceReader::readRecords() {}
void KeyDeviceReader::fail(const char*) {}

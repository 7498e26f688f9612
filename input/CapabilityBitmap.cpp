#include "CapabilityBitmap.h"

#include "SafeFile.h"

#include <QString>

#include <cctype>
#include <linux/input.h>
#include <sys/ioctl.h>

namespace {

const int WordBits = int(8 * sizeof(unsigned long));
// Words enough for the codes of any event type (KEY_MAX is the highest).
const int WordCount = KEY_MAX / WordBits + 1;
// A capabilities file holds the whole bitmap of the highest type in less.
const int TextRoom = 4096;

bool isWord(const QByteArray& word)
{
    if (word.isEmpty() || word.size() > WordBits / 4)
        return false;
    for (char c : word) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

} // namespace

CapabilityBitmap CapabilityBitmap::ofDevice(int fd, int type)
{
    CapabilityBitmap bitmap;
    bitmap.words_.fill(0, WordCount);
    bitmap.valid_ = ::ioctl(fd, EVIOCGBIT(type, WordCount * sizeof(unsigned long)), bitmap.words_.data()) >= 0;
    return bitmap;
}

CapabilityBitmap CapabilityBitmap::switchesOn(int fd)
{
    CapabilityBitmap bitmap;
    bitmap.words_.fill(0, WordCount);
    bitmap.valid_ = ::ioctl(fd, EVIOCGSW(WordCount * sizeof(unsigned long)), bitmap.words_.data()) >= 0;
    return bitmap;
}

CapabilityBitmap CapabilityBitmap::fromText(const QByteArray& text)
{
    CapabilityBitmap bitmap;
    const QList<QByteArray> words = text.trimmed().split(' ');
    // The file names the highest word first.
    for (auto it = words.crbegin(); it != words.crend(); ++it) {
        if (!isWord(*it)) {
            bitmap.words_.clear();
            return bitmap;
        }
        bitmap.words_ << it->toULong(nullptr, 16);
    }
    bitmap.valid_ = true;
    return bitmap;
}

CapabilityBitmap CapabilityBitmap::ofSysfsDevice(const QString& deviceFolder, const char* type)
{
    return fromText(SafeFile::readAttribute(deviceFolder + "/device/capabilities/" + QLatin1String(type),
                                            nullptr, TextRoom));
}

bool CapabilityBitmap::has(int code) const
{
    const int word = code / WordBits;
    return code >= 0 && word < words_.size() && ((words_.at(word) >> (code % WordBits)) & 1UL);
}

bool CapabilityBitmap::any() const
{
    for (unsigned long word : words_) {
        if (word)
            return true;
    }
    return false;
}

#pragma once

#include <QString>

// How full a phone's message memory is, and what the operator is told about it.
namespace StorageNotice {

enum class Level { Normal, AlmostFull, Full };

// From this share on a memory is read before the others.
inline constexpr int AlmostFullPercent = 90;

Level levelOf(int used, int total);
// The notice for a memory at that level ("" for Normal): it names the memory, the device and
// the fill as «N из M».
QString text(Level level, const QString& device, const QString& memory, int used, int total);

} // namespace StorageNotice

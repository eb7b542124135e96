#pragma once

// What the operator lets the pages show: the counts as they come, no counts at all, or the
// final counts once the voting has ended.
enum class Reveal { Live, Hidden, Final };

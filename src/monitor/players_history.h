#pragma once
// The players history's file, player-history.json: one compact object from server key to that server's
// hourly buckets, oldest first.
#include <filesystem>
#include <optional>

#include "monitor/files.h"
#include "monitor/monitor.h"

namespace vorn {

// The history as `dir`/player-history.json holds it, with its path set (even when the file is missing),
// nothing saved yet and nothing changed. Nothing is filtered by age here. A file that cannot be read at all
// gives an empty history; a bucket, or a server's list, that cannot be read is left out and the rest kept;
// `note` says which happened.
PlayersHistory load_players_history(const std::optional<std::filesystem::path>& dir,
                                    LoadNote* note = nullptr);

}  // namespace vorn

// The browser edition's catalogue of AdPlug players, in place of the library's own (adplug.cpp),
// which names every player AdPlug has and so links them all. The page plays one HSC module, so
// its catalogue holds the HSC player alone; the rest of CAdPlug behaves as the library's does.
#include <adplug/adplug.h>
#include <adplug/debug.h>
#include <adplug/hsc.h>
#include <adplug/version.h>

const CPlayerDesc CAdPlug::allplayers[] = {
    CPlayerDesc(ChscPlayer::factory, "HSC-Tracker", ".hsc\0"),
    CPlayerDesc(),
};

// Lists the descriptions up to the empty one that ends `pd`.
const CPlayers& CAdPlug::init_players(const CPlayerDesc pd[]) {
  static CPlayers players;
  for (unsigned i = 0; pd[i].factory; ++i) players.push_back(&pd[i]);
  return players;
}

const CPlayers CAdPlug::players = CAdPlug::init_players(CAdPlug::allplayers);
CAdPlugDatabase* CAdPlug::database = nullptr;

// The first player of `pl` that loads `fn`: those that claim its extension first, then the rest.
CPlayer* CAdPlug::factory(const std::string& fn, Copl* opl, const CPlayers& pl, const CFileProvider& fp) {
  for (int by_extension = 1; by_extension >= 0; --by_extension) {
    for (const CPlayerDesc* desc : pl) {
      bool claims = false;
      for (unsigned j = 0; desc->get_extension(j); ++j) claims = claims || fp.extension(fn, desc->get_extension(j));
      if (by_extension && !claims) continue;
      if (CPlayer* p = desc->factory(opl)) {
        if (p->load(fn, fp)) return p;
        delete p;
      }
    }
  }
  return nullptr;
}

// Sets the database every player made afterwards consults.
void CAdPlug::set_database(CAdPlugDatabase* db) { database = db; }

// The version of AdPlug's sources the edition is built from.
std::string CAdPlug::get_version() { return std::string(ADPLUG_VERSION); }

// Sends AdPlug's debug log to `filename` (a build with its log compiled in writes there).
void CAdPlug::debug_output(const std::string& filename) { AdPlug_LogFile(filename.c_str()); }

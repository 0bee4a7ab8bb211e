/*
 * Takes over the settings and splits their three lists once; an unset list is indexed as empty
 * text.
 */
#include "core/policy.h"

#include <string_view>
#include <utility>

namespace qm {

namespace {

std::string_view list_text(const HeapText& list) { return list ? std::string_view(*list) : std::string_view(); }

}  // namespace

// settings_ must stay declared before the lists, which are built from it.
Policy::Policy(Settings settings)
    : settings_(std::move(settings)),
      banned_files_(list_text(settings_.banned_files)),
      badlist_(list_text(settings_.badlist)),
      goodlist_(list_text(settings_.goodlist)) {}

std::shared_ptr<const Policy> make_policy(Settings settings) { return std::make_shared<const Policy>(std::move(settings)); }

}  // namespace qm

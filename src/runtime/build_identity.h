// Identity values of this build, carried by the image-information block of
// every module. One release text for all eleven modules.
#pragma once

namespace qel::build {

inline constexpr char release[] = "1.0";           // at most 5 characters
inline constexpr char build_id[] = "QEL1.0-B0001";  // at most 19 characters
inline constexpr char build_date[] = "Dec 14 2026"; // "Mmm dd yyyy"
inline constexpr char notice[] =
    "QEL risk services 1.0. Copyright (c) 2026 the QEL risk services authors.";

static_assert(sizeof(release) <= 6);
static_assert(sizeof(build_id) <= 20);
static_assert(sizeof(build_date) == 12);

}  // namespace qel::build

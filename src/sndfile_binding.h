#pragma once
namespace audio { class SndfileBinding {}; }

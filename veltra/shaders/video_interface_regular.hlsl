#include "video_interface.hlsli"

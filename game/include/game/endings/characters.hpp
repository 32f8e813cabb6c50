// The characters' scripts of the ending: every state's game address, the
// actor shadow that Brasko and Korvel carry, and `actor::Script`, one frame
// of a character state over its task node and scene model.
#pragma once

#include <cstdint>

#include "game/endings/ending_state.hpp"
#include "game/engine/render_callbacks.hpp"

namespace drimzel::endings {

// EndingActorShadowRecord (0x8010B1C0): where the shadow sits on which model.
// Whoever wrote it last owns it; nobody clears it.
struct actor_shadow : recomp::Record<0x10> {
    // The three words fill 0x0 to 0xB, so the two index bytes follow at 0xC and 0xD. In 16.16 an
    // offset of 2.5 units is stored as 0x28000. Because it is measured in the part's rotated
    // frame, it has to be rotated with the part before it can be added to a world position.
    static constexpr auto offset = array<int32_t, 3>(0x0); // 16.16, in the part's rotated frame
    static constexpr auto part_index = field<uint8_t>(0xC);
    // Needed beside the part index, which alone does not tell whose part is meant. The numbers are
    // the scene model numbers of the state lists below, such as 0 for Korvel and 4 for Brasko.
    static constexpr auto scene_model = field<uint8_t>(0xD);
};
// A single fixed cell, not a field of each task: two actors cannot keep different placements at
// the same time, and a write by one replaces what the other stored.
constexpr uint32_t shadow_record = 0x8010B1C0u;

// The shadow's game data and how it is drawn.
constexpr uint32_t shadow_queue = render::queue_3d(0); // 0x80124898
// The same address as `banner_snow_setup_list` of the start/finish banners and the snow field, so
// a change to the list there reaches those draws as well as the shadow.
constexpr uint32_t shadow_setup_list = 0x800D6270u;    // a display list the shadow calls first
// N64 vertices are 16 bytes each, so the quad covers 64 bytes, 0x800B8100 to 0x800B813F.
constexpr uint32_t shadow_quad = 0x800B8100u;          // four vertices
// Fixed game data that is the starting point of each shadow draw. The actor's placement belongs in
// a copy; written here, it would carry over into the next draw.
constexpr uint32_t shadow_transform = 0x800DEE30u;     // the fixed transform it starts from
constexpr uint32_t shadow_sprite = 49;                 // of the effect sheet (slot 33)
// At 4 bits a texel the image takes 16 * 16 / 2 = 128 bytes, with a palette of 16 colours.
constexpr int32_t shadow_texels = 16;                  // a 16 x 16 4-bit image
// Ties the computed queue to the game's address at compile time. The queues named in the course
// headers lie 12 bytes apart, so queue 2 is 0x80124898 + 24 = 0x801248B0; a change to that stride
// leaves queue 0 alone and would pass this check.
static_assert(shadow_queue == 0x80124898u);

// Quenna's data area: a character's, and three halfwords more.
struct quenna_actor : ending_actor {
    // The base struct's offsets stay valid on her node, so `Script` works on it through
    // `ending_actor` unchanged. These extra halfwords occupy 0x2C to 0x31 and must stay clear of
    // any field added to `ending_actor`.
    static constexpr auto move_count = field<uint16_t>(0x2C); // her handshake moves to the left
    // Shape and texture are a pair, and `tumbling_board` holds a pair of the same width at 0x38
    // and 0x3A. The offsets differ between the two records, so use each struct's own fields on its
    // own node.
    static constexpr auto board_shape = field<uint16_t>(0x2E);
    static constexpr auto board_texture = field<uint16_t>(0x30);
};

// The tumbling board prop: its user id is the variant (1 Wuldo's board, 2
// Quenna's); from +0x18 one fixed transform (nine Q12 rotation entries, then
// the 16.16 translation), then the board and a frame counter.
struct tumbling_board : callback_tasks::task {
    // A bare offset, not a typed field: add it to the node address to get the address of the whole
    // transform. The nine rotation halfwords take 0x18 to 0x29, two bytes of padding follow, and
    // the translation starts on the word boundary at 0x2C.
    static constexpr uint32_t transform = 0x18;
    // Overlays the transform's own translation, since 0x18 + 0x14 = 0x2C. Writing a coordinate
    // here moves the transform with no copying step, and the offset has to follow if `transform`
    // is ever moved.
    static constexpr auto position = array<int32_t, 3>(0x2C);
    // First halfword after the transform: the translation's three words run from 0x2C to 0x37.
    static constexpr auto shape = field<uint16_t>(0x38);
    static constexpr auto texture = field<uint16_t>(0x3A);
    // An unsigned halfword, so it goes from 65535 back to 0.
    static constexpr auto counter = field<uint16_t>(0x3C);
};
// The same queue as `shadow_queue`, so boards and actor shadows are drawn from one list.
constexpr uint32_t board_queue = render::queue_3d(0);          // 0x80124898
constexpr recomp::Global<uint32_t> lastBoardTask{0x8010ADE0u}; // the newest board's node, read by nobody

namespace vram {
// Korvel (scene model 0).
constexpr uint32_t noopEndingCreditsKorvel = 0x80032A80u;
// These values are addresses in the game's memory, not host pointers; `Script::next` hands one to
// the task as its new state, so a wrong digit selects another function or none. Phase numbers in
// the names are hexadecimal, as 3F followed by 40 shows, so Phase40 means 0x40, or 64, when
// compared with `phase`. The lists run by rising address, which puts the closing poses first and
// the entrances last; do not read them as the running order.
constexpr uint32_t updateEndingKorvelFinalPose = 0x80032A88u;
constexpr uint32_t updateEndingKorvelStartFinalPose = 0x80032AF0u;
constexpr uint32_t waitEndingKorvelPhase40 = 0x80032B94u;
constexpr uint32_t updateEndingKorvelPhase40Prep = 0x80032BF0u;
constexpr uint32_t updateEndingKorvelWaitPhase3FAnim = 0x80032C74u;
constexpr uint32_t updateEndingKorvelSpinUntilPhase3F = 0x80032CF4u;
constexpr uint32_t updateEndingKorvelTumbleToPhase3C = 0x80032D7Cu;
constexpr uint32_t updateEndingKorvelExitUntilPhase3B = 0x80032E48u;
constexpr uint32_t waitEndingKorvelPhase3A = 0x80032EF0u;
constexpr uint32_t updateEndingKorvelSlowRotationWipe = 0x80032F3Cu;
constexpr uint32_t updateEndingKorvelSlideToCenter = 0x80032FF0u;
constexpr uint32_t waitEndingKorvelPhase37 = 0x8003306Cu;
constexpr uint32_t updateEndingKorvelSlideLeftFromFarRight = 0x800330ECu;
constexpr uint32_t waitEndingKorvelPhase34 = 0x800331A8u;
constexpr uint32_t updateEndingKorvelDashOffLeft = 0x8003320Cu;
constexpr uint32_t updateEndingKorvelVanishRetreat = 0x8003329Cu;
constexpr uint32_t waitEndingKorvelPhase2F = 0x800333A8u;
constexpr uint32_t updateEndingKorvelDriftAfterPhase2D = 0x8003340Cu;
constexpr uint32_t updateEndingKorvelRunLeftThenPhase2B = 0x80033478u;
constexpr uint32_t updateEndingKorvelSlideFarLeft = 0x80033504u;
constexpr uint32_t waitEndingKorvelPhase2A = 0x800335A4u;
constexpr uint32_t updateEndingKorvelSlideRightToPose = 0x800335F0u;
constexpr uint32_t waitEndingKorvelPhase28 = 0x80033688u;
constexpr uint32_t updateEndingKorvelSlideLeftToMarker = 0x800336D4u;
constexpr uint32_t updateEndingKorvelSlideRightToMarker = 0x80033758u;
constexpr uint32_t startEndingKorvelPhase27Slide = 0x800337D4u;
constexpr uint32_t updateEndingKorvelSlideLeftSetPhase26 = 0x80033828u;
// Only eight bytes lie between this address and the next one, which is room for two MIPS
// instructions: a return and its delay slot. The other two noop entries, of Korvel and Brasko,
// have the same spacing. It is a different address from `noopEndingCreditsKorvel`, so a comparison
// of state addresses tells the two apart.
constexpr uint32_t noopEndingCreditsKorvelAlt = 0x800338B8u;
constexpr uint32_t updateEndingKorvelDiagonalSlideSetPhase24 = 0x800338C0u;
constexpr uint32_t waitEndingKorvelBeforeDiagonalSlide = 0x80033958u;
constexpr uint32_t updateEndingKorvelSlideRightSetPhase23 = 0x800339B8u;
constexpr uint32_t waitEndingKorvelPhase22Aura = 0x80033A44u;
constexpr uint32_t updateEndingKorvelExitLeftAfterPhase22 = 0x80033A94u;
constexpr uint32_t updateEndingKorvelAfterVanishWait = 0x80033B20u;
constexpr uint32_t waitEndingKorvelPhase1E = 0x80033BE0u;
constexpr uint32_t updateEndingKorvelRepeatAnimThenVanish = 0x80033C44u;
constexpr uint32_t startEndingKorvelRepeatAnim = 0x80033D0Cu;
constexpr uint32_t updateEndingKorvelWaitBeforeRepeatAnim = 0x80033D64u;
constexpr uint32_t waitEndingKorvelPhase1B = 0x80033DE4u;
constexpr uint32_t waitEndingKorvelPhase1A = 0x80033E54u;
// Going by the names, the handshake runs upwards through these lines: start, First, Second, Third.
// Wuldo's four handshake states are laid out in the same reversed way.
constexpr uint32_t updateEndingKorvelHandshakeLoopThird = 0x80033EA4u;
constexpr uint32_t updateEndingKorvelHandshakeLoopSecond = 0x80033F5Cu;
constexpr uint32_t updateEndingKorvelHandshakeLoopFirst = 0x80034014u;
constexpr uint32_t startEndingKorvelHandshakeLoop = 0x800340D8u;
constexpr uint32_t waitEndingKorvelPhase19 = 0x80034138u;
constexpr uint32_t updateEndingKorvelSlideLeftUntilPhase18 = 0x80034188u;
constexpr uint32_t waitEndingKorvelPhase17 = 0x800341FCu;
constexpr uint32_t updateEndingKorvelSlideRightToIdle = 0x80034254u;
constexpr uint32_t startEndingKorvelIdleAfterAnim = 0x800342D8u;
constexpr uint32_t updateEndingKorvelWaitBeforeIdleAnim2 = 0x80034328u;
constexpr uint32_t updateEndingKorvelWaitBeforeIdleAnim1 = 0x800343A0u;
constexpr uint32_t updateEndingKorvelHopLeftAnim = 0x80034418u;
constexpr uint32_t updateEndingKorvelSlideRightBurst = 0x800344CCu;
constexpr uint32_t waitEndingKorvelRotationPhase14 = 0x80034574u;
constexpr uint32_t updateEndingKorvelSlideLeftSlowRotation = 0x80034600u;
constexpr uint32_t updateEndingKorvelWaitRotationStepTen = 0x800346D4u;
constexpr uint32_t waitEndingKorvelPhase12 = 0x80034754u;
constexpr uint32_t updateEndingKorvelSlideRightSetPhase11 = 0x800347C8u;
constexpr uint32_t waitEndingKorvelPhase10Aura = 0x80034864u;
constexpr uint32_t updateEndingKorvelExitRightSetPhase0E = 0x80034900u;
constexpr uint32_t updateEndingKorvelVanishBeforeExitRight = 0x800349A8u;
constexpr uint32_t startEndingKorvelVanishBeforeExitRight = 0x80034A60u;
constexpr uint32_t updateEndingKorvelWaitRisingStar = 0x80034AB0u;
constexpr uint32_t waitEndingKorvelBeforeRisingStar = 0x80034B60u;
constexpr uint32_t updateEndingKorvelRepeatAnim17 = 0x80034BC4u;
constexpr uint32_t startEndingKorvelRepeatAnim17 = 0x80034C50u;
constexpr uint32_t waitEndingKorvelPhase0D = 0x80034CACu;
constexpr uint32_t updateEndingKorvelAfterPhase0DAnim = 0x80034D10u;
constexpr uint32_t updateEndingKorvelLongWaitSetShadow = 0x80034DA0u;
constexpr uint32_t updateEndingKorvelSlideLeftToAura = 0x80034E60u;
constexpr uint32_t updateEndingKorvelWaitPhase5To7 = 0x80034F2Cu;
constexpr uint32_t waitEndingKorvelPhase5 = 0x80034FC8u;
constexpr uint32_t waitEndingKorvelPhase3 = 0x80035030u;
constexpr uint32_t updateEndingKorvelEnterFromRight = 0x800350A4u;
constexpr uint32_t waitEndingKorvelPhase2 = 0x80035150u;

// Pimra (scene model 1).
constexpr uint32_t updateEndingPimraFinalPose = 0x80035220u;
constexpr uint32_t updateEndingPimraStartFinalPose = 0x8003524Cu;
constexpr uint32_t waitEndingPimraPhase40 = 0x800352C4u;
constexpr uint32_t updateEndingPimraPhase40Prep = 0x80035320u;
constexpr uint32_t updateEndingPimraWaitBeforePhase40Prep = 0x800353ACu;
constexpr uint32_t updateEndingPimraSpinUntilPhase3F = 0x8003542Cu;
constexpr uint32_t updateEndingPimraTumbleToPhase3C = 0x800354BCu;
constexpr uint32_t updateEndingPimraExitUntilPhase3C = 0x8003556Cu;
constexpr uint32_t waitEndingPimraPhase3A = 0x80035600u;
constexpr uint32_t updateEndingPimraSlideToCenter = 0x8003564Cu;
constexpr uint32_t waitEndingPimraPhase38 = 0x800356C8u;
constexpr uint32_t updateEndingPimraSlideLeftSetPhase37 = 0x80035714u;
constexpr uint32_t waitEndingPimraPhase36 = 0x800357A4u;
constexpr uint32_t updateEndingPimraSlideLeftSetPhase33 = 0x800357E8u;
constexpr uint32_t waitEndingPimraPhase32Aura = 0x80035878u;
constexpr uint32_t waitEndingPimraPhase30Vanish = 0x8003592Cu;
constexpr uint32_t updateEndingPimraDashRightSetPhase2F = 0x80035990u;
constexpr uint32_t waitEndingPimraPhase2E = 0x80035A2Cu;
constexpr uint32_t updateEndingPimraWaitPhase2EAnim = 0x80035AA4u;
constexpr uint32_t updateEndingPimraDriftAfterPhase2D = 0x80035AFCu;
constexpr uint32_t waitEndingPimraPhase2B = 0x80035B88u;
constexpr uint32_t updateEndingPimraRunRightThenPhase2A = 0x80035BF4u;
constexpr uint32_t waitEndingPimraPhase29 = 0x80035C78u;
constexpr uint32_t updateEndingPimraSlideFarLeftSetPhase12 = 0x80035CC8u;
constexpr uint32_t updateEndingPimraWaitBeforeSlideFarLeft = 0x80035D54u;
constexpr uint32_t updateEndingPimraSlideRightToPose = 0x80035DB4u;
constexpr uint32_t waitEndingPimraPhase11 = 0x80035E28u;
constexpr uint32_t updateEndingPimraExitRightSetPhase0F = 0x80035EA8u;
constexpr uint32_t waitEndingPimraPhase0E = 0x80035F28u;
constexpr uint32_t updateEndingPimraStartRunDust = 0x80035F80u;
constexpr uint32_t updateEndingPimraRepeatAnimThenVanish = 0x8003600Cu;
constexpr uint32_t startEndingPimraRepeatAnim = 0x800360CCu;
constexpr uint32_t updateEndingPimraWaitBeforeRepeatAnim = 0x8003611Cu;
constexpr uint32_t waitEndingPimraPhase0C = 0x80036198u;
constexpr uint32_t updateEndingPimraEnterUntilPhase0B = 0x80036218u;
constexpr uint32_t waitEndingPimraPhase9 = 0x800362B4u;

// Brasko (scene model 4) and the actor shadow.
constexpr uint32_t noopEndingCreditsBrasko = 0x80036380u;
// The lists follow the addresses, not the model numbers, which is why model 4 stands between
// models 1 and 2. The number in each heading is what goes into `Script` as `model`.
constexpr uint32_t updateEndingBraskoFinalPose = 0x80036388u;
constexpr uint32_t updateEndingBraskoStartFinalPose = 0x800363B4u;
constexpr uint32_t updateEndingBraskoWaitThenFinalPhase = 0x80036418u;
constexpr uint32_t waitEndingBraskoPhase3D = 0x800364B8u;
constexpr uint32_t updateEndingBraskoEnterForPhase3A = 0x80036520u;
constexpr uint32_t waitEndingBraskoPhase39 = 0x800365B4u;
constexpr uint32_t updateEndingBraskoSlideLeftAfterBurst = 0x80036674u;
constexpr uint32_t updateEndingBraskoStartBurstExit = 0x80036704u;
constexpr uint32_t updateEndingBraskoWaitBeforeBurstExit = 0x800367A8u;
constexpr uint32_t updateEndingBraskoWaitBeforeBurst = 0x800368BCu;
constexpr uint32_t waitEndingBraskoPhase0F = 0x80036930u;
constexpr uint32_t updateEndingBraskoStartPhase0CAuras = 0x800369BCu;
constexpr uint32_t updateEndingBraskoWaitBeforePhase0CAuras = 0x80036A4Cu;
constexpr uint32_t updateEndingBraskoSlideLeftToPhase0A = 0x80036AC4u;
constexpr uint32_t updateEndingBraskoHopLeftToPhase0A = 0x80036B54u;
constexpr uint32_t waitEndingBraskoPhase0B = 0x80036C14u;
constexpr uint32_t waitEndingBraskoPhase08Aura = 0x80036C8Cu;
constexpr uint32_t updateEndingBraskoRepeatAnimThenPhase07 = 0x80036D08u;
constexpr uint32_t updateEndingBraskoWaitForPhase06 = 0x80036DACu;
constexpr uint32_t waitEndingBraskoPhase04 = 0x80036E58u;
constexpr uint32_t updateEndingBraskoEnterToCenter = 0x80036EBCu;
constexpr uint32_t waitEndingBraskoPhase01 = 0x80036F6Cu;
// This and the next entry are the shadow's drawing and the adding of its render callback, not
// states of an actor. They are listed here because their addresses fall between Brasko's and
// Wuldo's, and they should not be given to `next`.
constexpr uint32_t drawEndingActorShadow = 0x80037070u;
constexpr uint32_t addEndingActorShadowRenderCallback = 0x800373ACu;

// Wuldo (scene model 2).
constexpr uint32_t updateEndingWuldoFinalPose = 0x800373E0u;
constexpr uint32_t updateEndingWuldoStartFinalPose = 0x8003740Cu;
constexpr uint32_t waitEndingWuldoPhase40 = 0x80037484u;
constexpr uint32_t updateEndingWuldoWaitBeforePhase40 = 0x800374DCu;
constexpr uint32_t updateEndingWuldoPhase3FAnim3 = 0x80037548u;
constexpr uint32_t updateEndingWuldoPhase3FAnim2 = 0x800375A0u;
constexpr uint32_t updateEndingWuldoPhase3FAnim1 = 0x80037620u;
constexpr uint32_t waitEndingWuldoPhase3E = 0x800376ACu;
constexpr uint32_t updateEndingWuldoSetPhase3D = 0x80037708u;
constexpr uint32_t updateEndingWuldoPhase3DPrep = 0x80037770u;
constexpr uint32_t updateEndingWuldoWaitBeforePhase3D = 0x800377C8u;
constexpr uint32_t updateEndingWuldoWaitBeforeIdleAnim2 = 0x80037818u;
constexpr uint32_t updateEndingWuldoWaitBeforeIdleAnim1 = 0x80037868u;
constexpr uint32_t updateEndingWuldoHopRightToIdle = 0x800378E0u;
constexpr uint32_t updateEndingWuldoSlideLeftSetPhase3B = 0x80037998u;
constexpr uint32_t waitEndingWuldoPhase3A = 0x80037A58u;
constexpr uint32_t updateEndingWuldoSlideRightToCenter = 0x80037AA4u;
constexpr uint32_t waitEndingWuldoPhase38 = 0x80037B20u;
constexpr uint32_t updateEndingWuldoSlideLeftFromFarRight = 0x80037B6Cu;
constexpr uint32_t waitEndingWuldoPhase33Aura = 0x80037C28u;
constexpr uint32_t updateEndingWuldoDashOffLeftSetPhase31 = 0x80037CACu;
constexpr uint32_t updateEndingWuldoVanishRetreat = 0x80037D48u;
constexpr uint32_t waitEndingWuldoPhase2F = 0x80037E3Cu;
constexpr uint32_t updateEndingWuldoDriftAfterPhase2D = 0x80037EA0u;
constexpr uint32_t updateEndingWuldoWaitThenSetPhase2C = 0x80037F0Cu;
constexpr uint32_t updateEndingWuldoRunLeftThenPhase2C = 0x80037F74u;
constexpr uint32_t updateEndingWuldoSlideFarLeft = 0x80037FF8u;
constexpr uint32_t waitEndingWuldoPhase2A = 0x80038098u;
constexpr uint32_t updateEndingWuldoSlideRightToPose = 0x800380F0u;
constexpr uint32_t waitEndingWuldoPhase28 = 0x80038194u;
constexpr uint32_t updateEndingWuldoSlideRightToMarker = 0x800381E0u;
constexpr uint32_t waitEndingWuldoBeforeMarkerSlide = 0x8003825Cu;
constexpr uint32_t updateEndingWuldoSlideLeftToMarker = 0x800382BCu;
constexpr uint32_t updateEndingWuldoWaitThenSetPhase27 = 0x80038340u;
constexpr uint32_t updateEndingWuldoSlideRightToPhase27Start = 0x800383ACu;
constexpr uint32_t startEndingWuldoPhase26Slide = 0x80038424u;
constexpr uint32_t updateEndingWuldoSlideLeftSetPhase25 = 0x80038478u;
constexpr uint32_t waitEndingWuldoBeforeDiagonalSlide = 0x80038508u;
constexpr uint32_t updateEndingWuldoDiagonalSlideSetPhase22 = 0x8003857Cu;
constexpr uint32_t waitEndingWuldoPhase21Aura = 0x80038628u;
constexpr uint32_t updateEndingWuldoExitLeftAfterPhase21 = 0x80038678u;
constexpr uint32_t updateEndingWuldoAfterVanishWait = 0x80038704u;
constexpr uint32_t updateEndingWuldoWaitBeforeVanishReturn = 0x800387D4u;
constexpr uint32_t startEndingWuldoVanishReturn = 0x80038854u;
constexpr uint32_t updateEndingWuldoSlideLeftThenVanish = 0x800388C0u;
constexpr uint32_t waitEndingWuldoPhase1E = 0x80038954u;
constexpr uint32_t updateEndingWuldoExitLeftSetPhase1D = 0x800389B4u;
constexpr uint32_t updateEndingWuldoRepeatAnimThenVanish = 0x80038A54u;
constexpr uint32_t waitEndingWuldoPhase1C = 0x80038AE8u;
constexpr uint32_t updateEndingWuldoWaitBeforePhase1C = 0x80038B44u;
constexpr uint32_t updateEndingWuldoStepBackAfterHandshake = 0x80038BBCu;
constexpr uint32_t waitEndingWuldoHandshakeExit = 0x80038C2Cu;
constexpr uint32_t updateEndingWuldoHandshakeLoopThird = 0x80038C9Cu;
constexpr uint32_t updateEndingWuldoHandshakeLoopSecond = 0x80038D38u;
constexpr uint32_t updateEndingWuldoHandshakeLoopFirst = 0x80038DD4u;
constexpr uint32_t startEndingWuldoHandshakeLoop = 0x80038E90u;
constexpr uint32_t updateEndingWuldoSlideRightUntilPhase18 = 0x80038F18u;
constexpr uint32_t waitEndingWuldoPhase17 = 0x80038FB4u;
constexpr uint32_t updateEndingWuldoSlideLeftToIdle = 0x8003905Cu;
constexpr uint32_t startEndingWuldoIdleAfterAnim = 0x800390E8u;
constexpr uint32_t updateEndingWuldoWaitBeforeIdleAnimB = 0x80039138u;
constexpr uint32_t updateEndingWuldoWaitBeforeIdleAnimA = 0x800391B0u;
constexpr uint32_t updateEndingWuldoHopRightToPose = 0x80039228u;
constexpr uint32_t waitEndingWuldoPhase15 = 0x800392DCu;
constexpr uint32_t updateEndingWuldoSlideLeftToPhase15Wait = 0x80039354u;
constexpr uint32_t waitEndingWuldoPhase13 = 0x800393D4u;

// Quenna (scene model 3) and the tumbling board.
constexpr uint32_t updateEndingQuennaFinalPose = 0x800394E0u;
constexpr uint32_t updateEndingQuennaStartFinalPose = 0x8003950Cu;
constexpr uint32_t updateEndingQuennaPhase40Prep = 0x80039584u;
constexpr uint32_t updateEndingQuennaWaitBeforePhase40Prep = 0x80039610u;
constexpr uint32_t updateEndingQuennaWaitPhase3FAnim = 0x8003969Cu;
constexpr uint32_t updateEndingQuennaSpinUntilPhase3F = 0x8003973Cu;
constexpr uint32_t updateEndingQuennaTumbleToPhase3C = 0x800397C4u;
constexpr uint32_t updateEndingQuennaExitUntilPhase3C = 0x80039880u;
constexpr uint32_t waitEndingQuennaPhase3A = 0x80039930u;
constexpr uint32_t updateEndingQuennaSlideToCenter = 0x8003998Cu;
constexpr uint32_t waitEndingQuennaPhase38 = 0x80039A14u;
constexpr uint32_t updateEndingQuennaSlideLeftSetPhase36 = 0x80039A70u;
constexpr uint32_t waitEndingQuennaPhase35 = 0x80039B38u;
constexpr uint32_t updateEndingQuennaSlideLeftFromFarRight = 0x80039B84u;
constexpr uint32_t waitEndingQuennaPhase31 = 0x80039C84u;
constexpr uint32_t updateEndingQuennaSlideLeftSetPhase2E = 0x80039CECu;
constexpr uint32_t updateEndingQuennaWaitBeforePhase2E = 0x80039E08u;
constexpr uint32_t updateEndingQuennaRunLeftSetPhase2D = 0x80039E5Cu;
constexpr uint32_t waitEndingQuennaPhase2C = 0x80039F2Cu;
constexpr uint32_t updateEndingQuennaSlideRightSetPhase28 = 0x80039F7Cu;
constexpr uint32_t updateEndingQuennaWaitBeforeSlideRight = 0x8003A010u;
constexpr uint32_t updateEndingQuennaSlideLeftToPose = 0x8003A078u;
constexpr uint32_t updateEndingQuennaSlideRightAfterPause = 0x8003A108u;
constexpr uint32_t updateEndingQuennaSlideLeftAfterPause = 0x8003A190u;
constexpr uint32_t updateEndingQuennaSlideRightToPhase23Wait = 0x8003A21Cu;
constexpr uint32_t waitEndingQuennaPhase23 = 0x8003A2A8u;
constexpr uint32_t updateEndingQuennaSlideRightSetPhase21 = 0x8003A324u;
constexpr uint32_t updateEndingQuennaSlideLeftToFarLeft = 0x8003A3E0u;
constexpr uint32_t updateEndingQuennaRepeatAnimUntilPhase20 = 0x8003A46Cu;
constexpr uint32_t waitEndingQuennaPhase1D = 0x8003A538u;
constexpr uint32_t updateEndingQuennaSlideLeftSetPhase1C = 0x8003A598u;
constexpr uint32_t updateEndingQuennaAfterIntroAnim2 = 0x8003A634u;
constexpr uint32_t updateEndingQuennaAfterIntroAnim1 = 0x8003A6A8u;
constexpr uint32_t updateEndingQuennaWaitBeforePhase1B = 0x8003A70Cu;
constexpr uint32_t updateEndingQuennaHopRightToIdle = 0x8003A77Cu;
constexpr uint32_t updateEndingQuennaHopRightToPose = 0x8003A7ECu;
constexpr uint32_t updateEndingQuennaSlideRightSetPhase1A = 0x8003A8A4u;
constexpr uint32_t updateEndingQuennaHandshakeAnimComplete = 0x8003A944u;
// Quenna has one loop state where Korvel and Wuldo each have three, and her data area has
// `move_count` to tell how far the handshake has gone.
constexpr uint32_t updateEndingQuennaHandshakeLoop = 0x8003A9E0u;
constexpr uint32_t startEndingQuennaHandshakeLoop = 0x8003AC00u;
constexpr uint32_t waitEndingQuennaPhase19 = 0x8003ACD0u;
constexpr uint32_t updateEndingQuennaWaitThenSetPhase18 = 0x8003AD40u;
constexpr uint32_t updateEndingQuennaSlideLeftUntilPhase17 = 0x8003ADC0u;
constexpr uint32_t updateEndingQuennaBlinkThenSlideLeft = 0x8003AE8Cu;
constexpr uint32_t updateEndingQuennaStartBlinkLoop = 0x8003AF6Cu;
constexpr uint32_t updateEndingQuennaSlideRightUntilPhase16 = 0x8003AFC0u;
constexpr uint32_t waitEndingQuennaPhase15 = 0x8003B074u;
constexpr uint32_t updateEndingQuennaSlideLeftSetPhase14 = 0x8003B134u;
constexpr uint32_t waitEndingQuennaPhase13 = 0x8003B1F8u;
constexpr uint32_t spawnEndingCreditsTumblingSnowboard = 0x8003B308u;
constexpr uint32_t drawEndingCreditsTumblingSnowboard = 0x8003B39Cu;
// The three board states from here down belong to the board's own task, whose node is laid out as
// `tumbling_board`. The `ending_actor` accessors of `Script` must not be used on it, because the
// transform occupies the same area.
constexpr uint32_t updateEndingCreditsTumblingSnowboardWaitForRemove = 0x8003B3E0u;
constexpr uint32_t updateEndingCreditsTumblingSnowboardBounce = 0x8003B430u;
constexpr uint32_t waitEndingCreditsTumblingSnowboardPhase15 = 0x8003B6F0u;
constexpr uint32_t updateEndingCreditsTumblingSnowboardSlideIn = 0x8003B740u;
} // namespace vram

// A whole number in 16.16.
constexpr int32_t fx(int32_t whole) { return whole * 0x10000; }

namespace actor {

// One frame of a character state: the task node it runs for and the scene
// model it drives. Positions wrap in 32 bits as the game's adds do.
class Script {
public:
    // The node is not a parameter, so the constructor has to obtain it through `rdram` and `ctx`.
    // The object is meant for one frame: whatever must last until the next one belongs in the
    // node's data area, not in a member here.
    Script(uint8_t* rdram, recomp_context* ctx, uint32_t model);

    // Borrowed, as is `ctx`: the class declares no destructor and frees neither, so both must
    // outlive the object.
    uint8_t* rdram;
    recomp_context* ctx;
    // An address inside the game's memory, which cannot be dereferenced directly; the accessors
    // below combine it with `rdram` and a field offset.
    GameAddr node;
    // Selects the scene model in the animation and draw calls and also the cell in `auraOffFlags`.
    // It must match the actor that `node` belongs to, or the position of one character would drive
    // the model of another.
    uint32_t model;

    // Animation and drawing.
    bool step() { return step_animation(rdram, ctx, model); }
    // Gives no result, unlike `step`, so a state that loops its animation has to take its cue to
    // move on from elsewhere, such as `phase` or a frame count.
    void loop() { loop_animation(rdram, ctx, model); }
    // Addresses the scene model only; the node is not passed, so the node's frame counter is not
    // reset for the caller.
    void animate(int32_t animation) { set_animation(rdram, ctx, model, animation); }
    // The `actor::` qualifier is required: inside the class the plain name finds this member,
    // which takes no arguments, and hides the namespace function, so the call would not compile.
    // `set_phase` needs it for the same reason.
    void draw() { actor::draw(rdram, ctx, model); }
    // The model's draw and then the actor shadow's (record 0x8010B1C0).
    void draw_with_shadow();

    // The data area.
    int32_t x() const { return recomp::get(rdram, node, ending_actor::pos_x); }
    int32_t y() const { return recomp::get(rdram, node, ending_actor::pos_y); }
    // Changes the node's data area only. The scene model is not given the new position until
    // `push` or a helper that pushes runs. Values are 16.16, so `set_x(fx(-32))` stores -0x200000.
    void set_x(int32_t v) { recomp::set(rdram, node, ending_actor::pos_x, v); }
    void set_y(int32_t v) { recomp::set(rdram, node, ending_actor::pos_y, v); }
    // There is no matching `z()` here, so depth is either set outright or changed through the
    // third argument of `move`.
    void set_z(int32_t v) { recomp::set(rdram, node, ending_actor::pos_z, v); }
    // `dy` and `dz` default to 0, so `move(fx(3))` changes x alone, by 0x30000. Signed overflow is
    // undefined in C++, so the wrapping add has to be done on unsigned values: 0x7FFFFFFF plus 1
    // must give 0x80000000.
    void move(int32_t dx, int32_t dy = 0, int32_t dz = 0);
    // The only position method here that receives both the node and the model. Call it after the
    // last `set_x`, `set_y`, `set_z` or `move` of the frame, or the model is given an outdated
    // position.
    void push() { push_position(rdram, ctx, node, model); }
    // rotY := ry, applied (rotX and rotZ stay as they are).
    void turn(int16_t ry);
    uint16_t counter() const { return recomp::get(rdram, node, ending_actor::frame_counter); }
    // The counter is stored in the node, so its value is still there for the `Script` built on the
    // next frame. It is 16 bits wide, and a count above 65535 wraps to 0.
    void set_counter(uint16_t v) { recomp::set(rdram, node, ending_actor::frame_counter, v); }
    // Increments the counter and returns the new value.
    uint16_t count();

    // Cues and shared cells.
    bool phase(uint16_t p) const { return phase_is(rdram, p); }
    // Neither node nor model is passed: the phase is one value for the whole scene. Setting it can
    // release any actor whose state is testing for that number, not just this one.
    void set_phase(uint16_t p) { actor::set_phase(rdram, p); }
    // Stores the value as given in this model's own cell, so other characters are unaffected.
    // There is no range check here, and a wrong `model` would write to a cell outside this
    // actor's.
    void aura_off(uint8_t off) { recomp::set(rdram, auraOffFlags[model], off); }

    // The state kinds on this actor (ending_state.hpp).
    bool slide(int32_t dx, int32_t marker, int32_t arrival, Push push) {
        // The full form, for a slide whose tested marker and arrival coordinate differ. `push`
        // selects when the position is applied relative to the marker test.
        return slide_to_marker(rdram, ctx, node, model, dx, marker, arrival, push);
    }
    // Passes the marker twice, so the actor arrives at the very coordinate it is tested against:
    // `slide(fx(-4), fx(10))` becomes `slide(fx(-4), fx(10), fx(10), Push::after_test)`. Three
    // integers do not compile, because an integer does not convert to `Push`; a separate arrival
    // therefore needs the push mode written out.
    bool slide(int32_t dx, int32_t marker, Push push = Push::after_test) { return slide(dx, marker, marker, push); }
    // Bound to a phase instead of a coordinate, so the distance covered depends on how many frames
    // pass before that phase is set.
    bool slide_until(int32_t dx, uint16_t until) { return slide_until_phase(rdram, ctx, node, model, dx, until); }
    // The helper receives neither `ctx` nor `model`, so it cannot advance the animation itself.
    // The caller does that first and passes in whether the frame was held.
    bool held_count(bool held, uint16_t n) { return count_held_frames(rdram, node, held, n); }
    // Takes no `held` flag, so it counts independently of the animation; use `held_count` where
    // the wait should start from a held frame.
    bool frames_counted(uint16_t n) { return count_frames(rdram, node, n); }
    // The frame count comes first and the phase second. Both are `uint16_t`, so swapping them
    // compiles without complaint and waits for the wrong thing.
    bool frames_counted_in(uint16_t n, uint16_t phase) { return count_frames_in_phase(rdram, node, n, phase); }
    // `turn` is unsigned here, although the method `turn` takes a signed angle. A negative amount
    // goes in as its 16-bit complement, for example -64 as 0xFFC0. Inside this body the parameter
    // hides the method of the same name.
    void hop(int32_t dx, int32_t dy, uint16_t turn, HopTest test) {
        hop_step(rdram, ctx, node, model, dx, dy, turn, test);
    }

    // Repeat the animation: on a held frame one more play is counted and,
    // while the count is below n, the animation is set again; true once the
    // count is n or more.
    bool replay(bool held, int32_t animation, uint16_t n);

    // Effects (the spawns of the effect tasks) and tasks created directly.
    void aura(int32_t dx, int32_t dy, int32_t mirror);
    void poof(int32_t dx, int32_t dy, int32_t mirror);
    void looping_sparkle(int32_t dx, int32_t dy);
    // From here on the coordinates are named `x` and `y`, not `dx` and `dy` as in the three
    // effects above. Check what a value is measured from before replacing one effect with another.
    void small_burst(int32_t x, int32_t y);
    void phase_sparkle(int32_t x, int32_t y);
    void delayed_sparkle(int32_t x, int32_t y, int32_t long_hold);
    // Takes the game address of the new task's init state, not a function pointer.
    void create(uint32_t init);

    // An ordinary call that does not leave the current state function: code after it still runs in
    // this frame, so a state can switch and then draw. `state` is a plain integer and is not
    // checked, so pass one of the `vram` addresses.
    void next(uint32_t state) { recomp::call(rdram, ctx, setCallbackTaskCallback, node, state); }
};

// The init state's part every character shares: the data area, the model
// built from the same-numbered character, the first animation, position and
// rotation applied.
void enter(uint8_t* rdram, recomp_context* ctx, GameAddr node, uint32_t model, int32_t x, int16_t ry,
           int32_t animation);

} // namespace actor
} // namespace drimzel::endings

extern "C" {
// C linkage keeps these names unmangled, so name and signature must agree with the definitions at
// link time. Arguments of the game function are not C++ parameters; they travel in the registers
// held by `ctx`.
void addEndingActorShadowRenderCallback(uint8_t* rdram, recomp_context* ctx);
void drawEndingActorShadow(uint8_t* rdram, recomp_context* ctx);
// Returns void like the others, so a caller cannot take the new board's node from the C++ result.
void spawnEndingCreditsTumblingSnowboard(uint8_t* rdram, recomp_context* ctx);
void drawEndingCreditsTumblingSnowboard(uint8_t* rdram, recomp_context* ctx);
}

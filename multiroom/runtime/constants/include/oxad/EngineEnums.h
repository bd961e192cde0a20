// The engine's shared enumerations, named by the texts of EngineConstants.h.
#ifndef OXAD_ENGINEENUMS_H
#define OXAD_ENGINEENUMS_H

namespace Oxad {

enum class ConnectionStatus : int { Unknown = -1, NoConnection = 0, SoftApConnected = 1, HomeApConnected = 2 };
enum class ClusterType : int { Classic = 0, Bonded = 1, HomeTheater = 2, TimeDomain = 3, Dynamic = 4, Singleton = 5 };
enum class CreatorType : int { Oxacs = 0, Customer = 1, SmartHome = 2, Other = 3 };
enum class SpeakerChannel : int { All = 0, Left = 1, Right = 2, Subwoofer = 3, None = 4 };
enum class InputSourceComponent : int { Aux = 0, Bluetooth = 1 };
enum class DeviceReachabilityResult : int { Visible = 0, Invisible = 1, Unsure = 2 };
// A decision the caller may leave to the callee.
enum class Tristate : int { No = 0, Yes = 1, Undecided = 2 };
enum class PlayBehavior : int { ReplacePrevious = 0, WaitForPreviousToComplete = 1, ReplaceQueue = 2 };
// Why a pipeline that feeds the local player is looked at for clean-up.
enum class ZombieCleanupReason : int { Default = 0, URLChange = 1, CivetPoolExhaust = 2 };
enum class PlayerState : int { Null = 0, Playing = 1, Paused = 2, Idle = 3 };
enum class SoftAPCredentialStatus : int { Unknown = -1, Empty = 0, New = 1, Same = 2, Stale = 3 };
enum class NamingBehavior : int { DedupeOnMembershipMatch = 1, UseProvided = 2 };
enum class FocusChannel : int { Content = 0, Alert = 1, Communications = 2, Content2 = 3, Dialog = 4 };
enum class PlaybackHistory : int {
    NeverPlayed = 0,
    PlayingSingleton = 1,
    PlayingOXAReceiver = 2,
    PlayingOXASource = 3,
    HasPlayedSingleton = 6,
    HasPlayedOXAReceiver = 7,
    HasPlayedOXASource = 8,
};

// How far a client's estimate of the server clock has converged.
enum class TimeSyncState : int { NotConverged = 0, PartiallyConverged = 1, MostlyConverged = 2, FullyConverged = 3 };

// What a restore from the time-sync cache granted.
enum class TimeSyncCacheRestoreState : int { RestoreSkewAndDrift = 0, RestoreDriftOnly = 1, RestoreInactive = -1 };

}  // namespace Oxad

#endif

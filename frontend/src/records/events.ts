// What each backend event carries, by event name. The map is the only place where an event name is
// spelt, so a misspelt name or a wrong payload type does not compile; each listener gets its own type.
import type { DesignCard, EnvironmentStatus, InitProgress, RunErrorPayload } from './records'

export interface ScreeningState {
  active: boolean
  sceneNames: string[] | null
  currentIndex: number
  currentSceneName: string
  poolSize: number
  animation: string
  failedSceneNames: string[]
}

export interface AppError {
  message: string
}

// A step of a scene's run; the message is the backend's own log text.
export interface RunStep {
  filename: string
  message: string
}

// A scene's file changed on disk (its script, or its thumbnail).
export interface SceneTouched {
  filename: string
}

export interface LineRange {
  startLine: number
  endLine: number
}

// Every AI session event names its session; the page ignores those of any other.
export interface SessionEvent {
  sessionId: string
}

export interface WorkflowStarted extends SessionEvent {
  state: string
}

export interface WorkflowStateChanged extends SessionEvent {
  state: string
  attempt: number
}

// The workflow has written this code to the scene.
export interface WorkflowCodeApplied extends SessionEvent {
  sceneName: string
  code: string
  changedRanges: LineRange[] | null
  attempt: number
}

export interface WorkflowSucceeded extends SessionEvent {
  sceneName: string
  attempt: number
}

export interface WorkflowFailed extends SessionEvent {
  sceneName: string
  kind: string
  errorText: string
  repairable: boolean
  attempt: number
}

// Said while the session goes on (interrupted: why it ended).
export interface WorkflowMessage extends SessionEvent {
  sceneName: string
  attempt: number
  message: string
}

export interface DesignCardStarted extends SessionEvent {
  sceneName: string
  kind: string
}

export interface DesignCardSucceeded extends SessionEvent {
  sceneName: string
  card: DesignCard
  source: string
}

export interface DesignCardFailed extends SessionEvent {
  sceneName: string
  errorText: string
}

export interface DesignCardMessage extends SessionEvent {
  sceneName: string
  message: string
}

export interface EventMap {
  'env:status': EnvironmentStatus
  'env:progress': InitProgress
  'app:error': AppError
  'app:open-files': Record<string, never>
  'run:started': RunStep
  'run:ready': RunStep
  'run:finished': RunStep
  'run:stopped': RunStep
  'run:failed': RunErrorPayload
  'run:warning': RunStep
  'script:saved': RunStep
  'scene:thumbnail': SceneTouched
  'screening:state': ScreeningState
  'ai:workflow_started': WorkflowStarted
  'ai:workflow_state_changed': WorkflowStateChanged
  'ai:workflow_code_applied': WorkflowCodeApplied
  'ai:workflow_succeeded': WorkflowSucceeded
  'ai:workflow_failed': WorkflowFailed
  'ai:workflow_interrupted': WorkflowMessage
  'ai:workflow_notice': WorkflowMessage
  'designcard:started': DesignCardStarted
  'designcard:succeeded': DesignCardSucceeded
  'designcard:failed': DesignCardFailed
  'designcard:interrupted': DesignCardMessage
  'designcard:notice': DesignCardMessage
}

export type EventName = keyof EventMap

// The events of AI workflow and design-card sessions.
export type SessionEventName = {
  [N in EventName]: EventMap[N] extends SessionEvent ? N : never
}[EventName]

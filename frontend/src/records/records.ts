// Records exchanged with the backend, as the bridge sends them.

export interface NoteImage {
  name: string
  alt: string
  dataUrl: string
  relativePath: string
}

// revision and noteRevision: the backend's revisions of the script and of the note (0: none), which
// grow with every write of that part whoever makes it.
export interface ScriptDocument {
  filename: string
  code: string
  noteMarkdown: string
  noteImages: NoteImage[] | null
  revision: number
  noteRevision: number
}

// The revisions of the current scene the page holds, sent with the list sync.
export interface HeldRevisions {
  revision: number
  noteRevision: number
}

// A list sync's document leaves out each part (code; noteMarkdown and noteImages) whose revision the
// page said it holds.
export type SyncDocument = Pick<ScriptDocument, 'filename' | 'revision' | 'noteRevision'> &
  Partial<Pick<ScriptDocument, 'code' | 'noteMarkdown' | 'noteImages'>>

export interface WorkspaceInfo {
  name: string
  sceneCount: number
}

export interface WorkspaceSnapshot {
  scripts: string[]
  currentFile: string
  document: ScriptDocument
  workspaces: WorkspaceInfo[]
  currentWorkspace: string
}

export type SyncSnapshot = Omit<WorkspaceSnapshot, 'document'> & { document: SyncDocument }

export interface EnvironmentCheckItem {
  key: string
  label: string
  relativePath: string
  category: string
  status: string
  message: string
  exists: boolean
}

// Whether scene processes run confined here, and whether the teacher agreed to AI code running without.
export interface SceneConfinement {
  confined: boolean
  tool: string
  reason: string
  unconfinedAllowed: boolean
}

export interface EnvironmentStatus {
  ready: boolean
  code: string
  severity: string
  runtimeDir?: string
  summary: string
  recommendedAction: string
  checkedAt?: string
  items: EnvironmentCheckItem[]
  missing: string[]
  canRebuild: boolean
  runtimeArchivePath?: string
  runtimeArchiveExists: boolean
}

export interface InitSnapshot {
  environment: EnvironmentStatus
  workspace: WorkspaceSnapshot
}

export interface InitProgress {
  stage: string
  message: string
  percent: number
}

export interface RunErrorPayload {
  filename: string
  errorType: string
  traceback: string
  error: string
}

// Fields a selection item does not use may be left out; the backend reads them as empty.
export interface AISelectionItem {
  kind: 'text' | 'image'
  text?: string
  name?: string
  alt?: string
  dataUrl?: string
  relativePath?: string
}

export interface AISelectionPayload {
  items: AISelectionItem[]
}

export interface AIProviderSettings {
  mode: string
  url: string
  key: string
  model: string
}

export type AIWorkflowKind = 'visualize' | 'repair' | 'optimize'
export type AIWorkflowState = 'working' | 'checking' | 'succeeded' | 'failed' | 'interrupted'

export interface AIWorkflowRequest {
  kind: AIWorkflowKind
  sceneName: string
  currentCode: string
  instruction: string
  errorText: string
  selection: AISelectionPayload
  maxAttempts: number
  settings: AIProviderSettings
}

export interface AIWorkflowSession {
  sessionId: string
  state: AIWorkflowState
}

export interface ChangedLineRange {
  startLine: number
  endLine: number
}

export interface AIWorkflowStatePayload {
  sessionId: string
  state: AIWorkflowState
  attempt: number
}

export interface AIWorkflowCodeAppliedPayload {
  sessionId: string
  sceneName: string
  code: string
  changedRanges: ChangedLineRange[] | null
  attempt: number
}

export interface AIWorkflowSucceededPayload {
  sessionId: string
  sceneName: string
  attempt: number
}

export interface AIWorkflowFailedPayload {
  sessionId: string
  sceneName: string
  kind: 'no_ready' | 'run_error' | 'interrupted' | 'ai_error' | 'patch_error'
  errorText: string
  repairable: boolean
  attempt: number
}

export interface AIWorkflowInterruptedPayload {
  sessionId: string
  sceneName: string
  attempt: number
  message: string
}

export interface ImportWorkspaceResult {
  cancelled: boolean
  importedWorkspaces: string[]
  workspace: WorkspaceSnapshot
}

export interface NoteDocument {
  markdown: string
  images: NoteImage[] | null
  // The note's revision (see ScriptDocument).
  revision: number
}

// The answer of a save: the revision it took.
export interface SavedRevision {
  revision: number
}

export interface NoteImageInput {
  name: string
  alt: string
  dataUrl: string
}

export interface DesignCard {
  id: string
  createdAt: number
  updatedAt: number
  title: string
  order: number
  plan: string
  svg: string
}

export interface AIProviderSettings {
  mode: string
  url: string
  key: string
  model: string
}

export interface AIDesignCardSession {
  sessionId: string
  sceneName: string
  kind: string
  state: string
}

export interface UpdateStatus {
  currentVersion: string
  latestVersion: string
  notes: string
  publishedAt: string
  lastCheckedAt: string
  message: string
  updateAvailable: boolean
  downloaded: boolean
  readyToInstall: boolean
}

export interface PackageTransferResult {
  path: string
  sceneName: string
}

export interface ImportSceneResult {
  cancelled: boolean
  workspace: WorkspaceSnapshot
}

export interface CodeAIVersion {
  id: string
  label: string
  note: string
  code: string
  createdAt: number
}

// How far the first-run tour got; suppressionReason and updatedAt are always present, possibly empty.
export interface OnboardingState {
  version: string
  status: string
  lastStep: number
  suppressionReason: string
  updatedAt: string
}

// How a scene came up when started off screen before a screening.
export interface RehearsalResult {
  status: string
  startMillis: number
  error: string
}

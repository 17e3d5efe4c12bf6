// Records exchanged with the backend, as the bridge sends them.

export interface NoteImage {
  name: string
  alt: string
  dataUrl: string
  relativePath: string
}

export interface ScriptDocument {
  filename: string
  code: string
  noteMarkdown: string
  noteImages: NoteImage[] | null
}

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

export interface EnvironmentCheckItem {
  key: string
  label: string
  relativePath: string
  category: string
  status: string
  message: string
  exists: boolean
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

export interface EventPayload {
  filename?: string
  message?: string
}

export interface RunErrorPayload {
  filename?: string
  errorType?: string
  traceback?: string
  error?: string
}

export interface ImportWorkspaceResult {
  cancelled: boolean
  importedWorkspaces: string[]
  workspace: WorkspaceSnapshot
}

export interface NoteDocument {
  markdown: string
  images: NoteImage[] | null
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

export interface AIWorkflowSession {
  sessionId: string
  state: string
}

export interface AIDesignCardSession {
  sessionId: string
  sceneName: string
  kind: string
  state: string
}

export interface CodeAIVersion {
  id: string
  label: string
  note: string
  code: string
  createdAt: number
}

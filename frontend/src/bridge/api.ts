// Typed wrappers of the bound methods this page uses, with their time limits.
import { callApp } from './calls'
import type { ScreeningState } from '../records/events'
import type {
  AIDesignCardSession,
  AIProviderSettings,
  AISelectionPayload,
  AIWorkflowRequest,
  AIWorkflowSession,
  CodeAIVersion,
  DesignCard,
  EnvironmentStatus,
  RehearsalResult,
  HeldRevisions,
  ImportSceneResult,
  ImportWorkspaceResult,
  InitSnapshot,
  NoteDocument,
  NoteImageInput,
  OnboardingState,
  PackageTransferResult,
  SavedRevision,
  SceneConfinement,
  ScriptDocument,
  SyncSnapshot,
  UpdateStatus,
  WorkspaceSnapshot,
} from '../records/records'

export type { AIWorkflowRequest }

export type FigureFormat = 'png' | 'svg' | 'pdf'
// The files written, one per figure; none when the dialog was cancelled.
export interface FigureExportResult {
  paths: string[]
}
// copied: the program put the picture on the desktop clipboard; otherwise the page writes dataUrl.
export interface FigureCopyResult {
  copied: boolean
  dataUrl?: string
}

export interface AIDesignCardSessionRequest {
  kind: 'generate' | 'optimize'
  sceneName: string
  cardId: string
  instruction: string
  settings: AIProviderSettings
  selection: AISelectionPayload
}

export const api = {
  InitializeApp: () => callApp<InitSnapshot>('InitializeApp'),
  GetEnvironmentStatus: () => callApp<EnvironmentStatus>('GetEnvironmentStatus'),
  RebuildRuntime: () => callApp<EnvironmentStatus>('RebuildRuntime'),
  GetSceneConfinement: () => callApp<SceneConfinement>('GetSceneConfinement'),
  AllowUnconfinedAICode: () => callApp<SceneConfinement>('AllowUnconfinedAICode'),
  ResolveOnboardingState: (version: string, templateAvailable: boolean) =>
    callApp<OnboardingState>('ResolveOnboardingState', [version, templateAvailable]),
  UpdateOnboardingState: (version: string, status: string, lastStep: number) =>
    callApp<OnboardingState>('UpdateOnboardingState', [version, status, lastStep]),

  RefreshWorkspace: (keep: string) =>
    callApp<WorkspaceSnapshot>('RefreshWorkspace', [keep], { timeoutMessage: '同步文件列表超时' }),
  // The background list sync: the document comes without the parts whose revisions the page holds.
  // No time limit here: the sync watches its own time, and starts no other while this one is unanswered.
  SyncWorkspace: (keep: string, held: HeldRevisions) => callApp<SyncSnapshot>('RefreshWorkspace', [keep, held]),
  GetScriptContent: (name: string) => callApp<ScriptDocument>('GetScriptContent', [name]),
  // Background saves have no limit; explicit saves do.
  SaveScript: (name: string, code: string, explicit: boolean) =>
    callApp<SavedRevision>('SaveScript', [name, code], explicit ? { timeoutMessage: '保存文件超时' } : {}),
  CreateScript: (name: string) => callApp<ScriptDocument>('CreateScript', [name], { timeoutMessage: '创建文件超时' }),
  RenameScript: (from: string, to: string) =>
    callApp<WorkspaceSnapshot>('RenameScript', [from, to], { timeoutMessage: '重命名文件超时' }),
  ReorderScripts: (order: string[], current: string) =>
    callApp<WorkspaceSnapshot>('ReorderScripts', [order, current], { timeoutMessage: '调整文件顺序超时' }),
  DeleteScript: (name: string) => callApp<WorkspaceSnapshot>('DeleteScript', [name], { timeoutMessage: '删除文件超时' }),

  SwitchWorkspace: (name: string) =>
    callApp<WorkspaceSnapshot>('SwitchWorkspace', [name], { timeoutMessage: '切换工作区超时' }),
  CreateWorkspace: (name: string) =>
    callApp<WorkspaceSnapshot>('CreateWorkspace', [name], { timeoutMessage: '创建工作区超时' }),
  RenameWorkspace: (from: string, to: string) =>
    callApp<WorkspaceSnapshot>('RenameWorkspace', [from, to], { timeoutMessage: '重命名工作区超时' }),
  DeleteWorkspace: (name: string) =>
    callApp<WorkspaceSnapshot>('DeleteWorkspace', [name], { timeoutMessage: '删除工作区超时' }),
  ExportWorkspacePackage: (names: string[]) => callApp<unknown>('ExportWorkspacePackage', [names]),
  ImportWorkspacePackage: () => callApp<ImportWorkspaceResult>('ImportWorkspacePackage'),
  ImportWorkspacePackageFromPath: (path: string) =>
    callApp<ImportWorkspaceResult>('ImportWorkspacePackageFromPath', [path]),
  TakeOpenRequests: () => callApp<string[]>('TakeOpenRequests'),
  ExportScenePackage: (scene: string) => callApp<PackageTransferResult>('ExportScenePackage', [scene]),
  ImportScenePackage: () => callApp<ImportSceneResult>('ImportScenePackage'),
  ImportScenePackageFromPath: (path: string) => callApp<ImportSceneResult>('ImportScenePackageFromPath', [path]),
  ExportSceneFigures: (scene: string, format: FigureFormat, dpi: number) =>
    callApp<FigureExportResult>('ExportSceneFigures', [scene, format, dpi]),
  CopySceneFigure: (scene: string, dpi: number) => callApp<FigureCopyResult>('CopySceneFigure', [scene, dpi]),
  GetSceneThumbnail: (scene: string) => callApp<{ dataUrl: string }>('GetSceneThumbnail', [scene]),

  SaveAndRun: (name: string, code: string) => callApp<unknown>('SaveAndRun', [name, code]),
  StartScreening: (request: {
    sceneNames: string[]
    startIndex: number
    poolSize: number
    animation: string
    textColor?: string
  }) => callApp<ScreeningState>('StartScreening', [request], { timeoutMessage: '进入放映模式超时' }),
  NextScreeningPage: () => callApp<ScreeningState>('NextScreeningPage'),
  PreviousScreeningPage: () => callApp<ScreeningState>('PreviousScreeningPage'),
  GoToScreeningPage: (index: number) => callApp<ScreeningState>('GoToScreeningPage', [index]),
  StopScreening: () => callApp<unknown>('StopScreening'),
  RehearseScreeningScene: (scene: string) => callApp<RehearsalResult>('RehearseScreeningScene', [scene]),
  GetScreeningState: () => callApp<ScreeningState>('GetScreeningState'),
  StopCurrentRun: () => callApp<unknown>('StopCurrentRun'),

  // Answers at once; the session reports through the ai:workflow_* events.

  WindowMinimise: () => callApp<unknown>('WindowMinimise'),
  WindowToggleMaximise: () => callApp<unknown>('WindowToggleMaximise'),
  WindowStartDrag: () => callApp<unknown>('WindowStartDrag'),
  Quit: () => callApp<unknown>('Quit'),
  BrowserOpenURL: (url: string) => callApp<unknown>('BrowserOpenURL', [url]),

  GetScriptNote: (name: string) => callApp<NoteDocument>('GetScriptNote', [name]),
  SaveScriptNote: (name: string, markdown: string) => callApp<SavedRevision>('SaveScriptNote', [name, markdown]),
  AddScriptNoteImages: (name: string, images: NoteImageInput[]) =>
    callApp<NoteDocument>('AddScriptNoteImages', [name, images]),
  RemoveScriptNoteImage: (name: string, relativePath: string) =>
    callApp<NoteDocument>('RemoveScriptNoteImage', [name, relativePath]),

  GetAISettings: () => callApp<AIProviderSettings>('GetAISettings'),
  SaveAISettings: (settings: AIProviderSettings) =>
    callApp<AIProviderSettings>('SaveAISettings', [settings], {
      missingMessage: '当前运行中的后端版本还不支持保存 AI 设置，请重启应用后再试',
    }),
  GetAIProviderPresets: () => callApp<unknown>('GetAIProviderPresets'),
  // The backend answers within 20 s (its own limit); the settings are the ones given, not the saved ones.
  TestAIConnection: (settings: AIProviderSettings) =>
    callApp<unknown>('TestAIConnection', [settings], {
      missingMessage: '当前运行中的后端版本还不支持测试连接，请重启应用后再试',
    }),
  DetectLocalAIServers: () => callApp<unknown>('DetectLocalAIServers'),
  ListDesignCards: (scene: string) => callApp<DesignCard[]>('ListDesignCards', [scene]),
  DeleteDesignCard: (scene: string, id: string) =>
    callApp<unknown>('DeleteDesignCard', [scene, id], {
      missingMessage: '当前运行中的后端版本还不支持删除设计卡片，请重启应用后再试',
    }),
  StartAIWorkflow: (request: AIWorkflowRequest) =>
    callApp<AIWorkflowSession>('StartAIWorkflow', [request], {
      missingMessage: '当前运行中的后端版本还不支持 AI 工作流，请重启应用后再试',
    }),
  StopAIWorkflow: (sessionId: string) =>
    callApp<unknown>('StopAIWorkflow', [sessionId], {
      missingMessage: '当前运行中的后端版本还不支持停止 AI 工作流，请重启应用后再试',
    }),
  ListCodeAIVersions: (scene: string) => callApp<CodeAIVersion[]>('ListCodeAIVersions', [scene]),
  CreateCodeAIVersion: (request: { sceneName: string; note: string; code: string }) =>
    callApp<CodeAIVersion>('CreateCodeAIVersion', [request], {
      missingMessage: '当前运行中的后端版本还不支持 AI 优化历史，请重启应用后再试',
    }),
  UpdateDesignCardPlan: (scene: string, id: string, plan: string) =>
    callApp<DesignCard>('UpdateDesignCardPlan', [scene, id, plan], {
      missingMessage: '当前运行中的后端版本还不支持保存设计卡片，请重启应用后再试',
    }),
  StopDesignCardSession: (sessionId: string) =>
    callApp<unknown>('StopDesignCardSession', [sessionId], {
      missingMessage: '当前运行中的后端版本还不支持停止设计卡片会话, 请重启应用后再试',
    }),
  StartDesignCardSession: (request: AIDesignCardSessionRequest) =>
    callApp<AIDesignCardSession>('StartDesignCardSession', [request], {
      missingMessage: '当前运行中的后端版本还不支持设计卡片会话, 请重启应用后再试',
    }),
  GetUpdateStatus: () => callApp<UpdateStatus>('GetUpdateStatus'),
  CheckForUpdates: (force: boolean) =>
    callApp<UpdateStatus>('CheckForUpdates', [force], {
      missingMessage: '当前运行中的后端版本还不支持检查更新，请重启应用后再试',
    }),
  DownloadUpdate: () =>
    callApp<UpdateStatus>('DownloadUpdate', [], {
      missingMessage: '当前运行中的后端版本还不支持下载更新，请重启应用后再试',
    }),
  InstallUpdateAndRestart: () =>
    callApp<unknown>('InstallUpdateAndRestart', [], {
      missingMessage: '当前运行中的后端版本还不支持安装更新，请重启应用后再试',
    }),
}

export type Api = typeof api

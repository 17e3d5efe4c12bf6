// Typed wrappers of the bound methods this page uses, with their time limits.
import { callApp } from './calls'
import type {
  AIWorkflowRequest,
  AIWorkflowSession,
  EnvironmentStatus,
  ImportWorkspaceResult,
  InitSnapshot,
  ScriptDocument,
  WorkspaceSnapshot,
} from './records'

export const api = {
  InitializeApp: () => callApp<InitSnapshot>('InitializeApp'),
  GetEnvironmentStatus: () => callApp<EnvironmentStatus>('GetEnvironmentStatus'),
  RebuildRuntime: () => callApp<EnvironmentStatus>('RebuildRuntime'),

  RefreshWorkspace: (keep: string) =>
    callApp<WorkspaceSnapshot>('RefreshWorkspace', [keep], { timeoutMessage: '同步文件列表超时' }),
  GetScriptContent: (name: string) => callApp<ScriptDocument>('GetScriptContent', [name]),
  // Background saves have no limit; explicit saves do.
  SaveScript: (name: string, code: string, explicit: boolean) =>
    callApp<unknown>('SaveScript', [name, code], explicit ? { timeoutMessage: '保存文件超时' } : {}),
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

  SaveAndRun: (name: string, code: string) => callApp<unknown>('SaveAndRun', [name, code]),
  StopCurrentRun: () => callApp<unknown>('StopCurrentRun'),

  // Answers at once; the session reports through the ai:workflow_* events.
  StartAIWorkflow: (request: AIWorkflowRequest) => callApp<AIWorkflowSession>('StartAIWorkflow', [request]),
  StopAIWorkflow: (sessionId: string) => callApp<unknown>('StopAIWorkflow', [sessionId]),

  WindowMinimise: () => callApp<unknown>('WindowMinimise'),
  WindowToggleMaximise: () => callApp<unknown>('WindowToggleMaximise'),
  WindowStartDrag: () => callApp<unknown>('WindowStartDrag'),
  Quit: () => callApp<unknown>('Quit'),
  BrowserOpenURL: (url: string) => callApp<unknown>('BrowserOpenURL', [url]),
}

export type Api = typeof api

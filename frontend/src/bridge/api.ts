// Typed wrappers of the bound methods this page uses, with their time limits.
import { callApp } from './calls'
import type { ScreeningState } from './events'
import type { EnvironmentStatus, ImportWorkspaceResult, InitSnapshot, ScriptDocument, WorkspaceSnapshot } from './records'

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
  StartScreening: (request: { sceneNames: string[]; startIndex: number; poolSize: number; animation: string }) =>
    callApp<ScreeningState>('StartScreening', [request], { timeoutMessage: '进入放映模式超时' }),
  StopScreening: () => callApp<unknown>('StopScreening'),
  GetScreeningState: () => callApp<ScreeningState>('GetScreeningState'),
  StopCurrentRun: () => callApp<unknown>('StopCurrentRun'),

  WindowMinimise: () => callApp<unknown>('WindowMinimise'),
  WindowToggleMaximise: () => callApp<unknown>('WindowToggleMaximise'),
  WindowStartDrag: () => callApp<unknown>('WindowStartDrag'),
  Quit: () => callApp<unknown>('Quit'),
  BrowserOpenURL: (url: string) => callApp<unknown>('BrowserOpenURL', [url]),
}

export type Api = typeof api

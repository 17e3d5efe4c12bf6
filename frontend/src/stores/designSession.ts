// The design-card session: the generic session bound to the card events, with the design flag on
// from the start until it settles.
import type { AIDesignCardSessionRequest, Api } from '../bridge/api'
import { createSession, type SessionResult, type Subscribe } from './aiSession'

export const DESIGN_BUSY = '已有设计卡片会话正在运行, 请先等待完成或中断'

const DESIGN_ENDS = { ok: 'designcard:succeeded', failed: 'designcard:failed', interrupted: 'designcard:interrupted' } as const

// How a design-card session ended.
export type DesignResult = SessionResult<typeof DESIGN_ENDS>

export interface DesignSessionDeps {
  api: Pick<Api, 'StartDesignCardSession' | 'StopDesignCardSession'>
  subscribe: Subscribe
  setDesigning: (on: boolean) => void
  // Something the session says while it goes on (the pictures were left out).
  notify: (message: string) => void
}

export function createDesignSession(deps: DesignSessionDeps) {
  return createSession(
    {
      busyMessage: DESIGN_BUSY,
      terminal: DESIGN_ENDS,
      progress: {
        'designcard:started': () => {},
        'designcard:notice': (e) => e.message && deps.notify(e.message),
      },
      start: (request: AIDesignCardSessionRequest) => deps.api.StartDesignCardSession(request),
      stop: (id) => deps.api.StopDesignCardSession(id),
      fallback: (id) => ({ sessionId: id, sceneName: '', message: '设计卡片会话已被关闭' }),
      beforeStart: () => deps.setDesigning(true),
      startError: () => deps.setDesigning(false),
      settle: () => deps.setDesigning(false),
    },
    deps.subscribe,
  )
}

export type DesignSession = ReturnType<typeof createDesignSession>

import { describe, expect, it } from 'vitest'
import { errorDetails, errorSummary, messageOf, runFailureText } from './errorText'

const traceback = [
  'Traceback (most recent call last):',
  '  File "main.py", line 3, in <module>',
  '    1 / 0',
  'ZeroDivisionError: division by zero',
].join('\r\n')

describe('error dialog text', () => {
  it.each([
    ['', '运行失败', ''],
    ['  \n\n ', '运行失败', ''],
    ['workspace "a" already exists', 'workspace "a" already exists', ''],
    ['\n第一行\n\n第二行\n第三行\n', '第一行', '第二行\n第三行'],
    [traceback, 'ZeroDivisionError: division by zero', traceback.replace(/\r\n/g, '\n')],
    ['ZeroDivisionError\n' + traceback, 'ZeroDivisionError', traceback.replace(/\r\n/g, '\n')],
  ])('%j', (text, summary, details) => {
    expect(errorSummary(text)).toBe(summary)
    expect(errorDetails(text)).toBe(details)
  })
})

describe('runFailureText', () => {
  it.each([
    [{ traceback: 'tb', error: 'err' }, 'tb'],
    [{ traceback: '', error: 'err' }, 'err'],
    [{ traceback: '   ', error: 'err' }, 'err'],
    [{ traceback: '', error: '' }, 'Python 进程异常退出'],
    [{}, 'Python 进程异常退出'],
    [null, 'Python 进程异常退出'],
  ])('%j', (payload, want) => {
    expect(runFailureText(payload)).toBe(want)
  })
})

describe('messageOf', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['plain', 'plain'],
    [{ message: 'obj' }, 'obj'],
    [42, '42'],
  ])('%o', (err, want) => {
    expect(messageOf(err)).toBe(want)
  })
})

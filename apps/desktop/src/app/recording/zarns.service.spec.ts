import { HttpTestingController, TestRequest } from '@angular/common/http/testing';
import { TestBed } from '@angular/core/testing';

import { provideAccountHttpTesting } from '../../testing/account-http';
import { resetAccountStorage } from '../../testing/account-storage';
import { FakeBridge, installFakeBridge, removeFakeBridge } from '../../testing/fake-bridge';
import { withCredentialStore } from '../../testing/fake-credentials';
import { nextRequest } from '../../testing/next-request';
import { stepFileOf } from '../../testing/step-file';
import { DesktopStorageService } from '../account/desktop-storage.service';
import { API_URL, APP_URL } from '../core/tokens';
import { OUTAGE_ALLOWANCE_MS } from './request-limits';
import { ImageStepParams, VIDEO_PIECE_BYTES, ZarnsService } from './zarns.service';

const API = 'http://app.test/v1';
const UPLOAD = 'https://storage.mux.com/upload/abc?signature=1';

interface PutSeen {
  url: string;
  init: RequestInit;
}

describe('ZarnsService', () => {
  let core: FakeBridge;
  let http: HttpTestingController;
  let zarns: ZarnsService;
  let puts: PutSeen[];
  let putStatus: number;

  const next = (url: string): Promise<TestRequest> => nextRequest(http, url);

  beforeEach(() => {
    resetAccountStorage();
    core = installFakeBridge();
    withCredentialStore(core, { access_token: 'a1' });
    puts = [];
    putStatus = 200;
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      puts.push({ url, init });
      return new Response(null, { status: putStatus });
    });
    TestBed.configureTestingModule({
      providers: [
        ...provideAccountHttpTesting(),
        { provide: API_URL, useValue: API },
        { provide: APP_URL, useValue: 'http://app.test' },
      ],
    });
    http = TestBed.inject(HttpTestingController);
    zarns = TestBed.inject(ZarnsService);
    TestBed.inject(DesktopStorageService).setWorkspaceId(12);
  });
  afterEach(() => {
    http.verify();
    vi.unstubAllGlobals();
    removeFakeBridge();
    resetAccountStorage();
  });

  it.each([
    ['no folder stored', null, { name: 'Editor' }],
    ['a folder stored', 102, { name: 'Editor', folderId: 102 }],
  ])('createZarn with %s sends %j and logs the request', async (_, folder, body) => {
    if (folder !== null) TestBed.inject(DesktopStorageService).setFolder(folder);
    const created = zarns.createZarn('Editor');
    const request = await next(`${API}/zarn`);
    expect(request.request.method).toBe('POST');
    expect(request.request.body).toEqual(body);
    expect(request.request.headers.get('Authorization')).toBe('Bearer a1');
    request.flush({ id: 'z1', workspaceId: 12 });
    expect(await created).toEqual({ id: 'z1', workspaceId: 12 });
    expect(core.callsOf('plugin:log|log').map((call) => [call.args?.['level'], call.args?.['message']])).toEqual([
      [3, `CREATE REQ to ${API}/zarn} - ${JSON.stringify(body)}`],
    ]);
  });

  it('an image goes as the multipart file "<title>.webp" with every parameter as text', async () => {
    const params: ImageStepParams = {
      orderId: 3,
      x: undefined,
      y: null,
      width: 1280,
      height: 720,
      title: '3',
      website: '',
      domain: '',
    };
    const uploaded = zarns.addImageStepBlob('z1', new Blob(['RIFF'], { type: 'image/webp' }), params);
    const request = await next(`${API}/zarn/z1/upload-image`);
    expect(request.request.urlWithParams).toBe(
      `${API}/zarn/z1/upload-image?orderId=3&x=undefined&y=null&width=1280&height=720&title=3&website=&domain=`,
    );
    const form = request.request.body as FormData;
    expect([...form.keys()]).toEqual(['file']);
    const file = form.get('file') as File;
    expect([file.name, file.type, await file.text()]).toEqual(['3.webp', 'image/webp', 'RIFF']);
    request.flush({ id: 's3' });
    expect(await uploaded).toEqual({ id: 's3' });
  });

  it('a video slide asks for its link with the slides query, PUTs the bytes plainly and confirms', async () => {
    const video = stepFileOf('mp4-bytes');
    const done = zarns.addVideoSlideToZarn({ slide: 7, zarnId: 'z1', video });
    const links = await next(`${API}/zarn/z1/upload-video-links`);
    expect(links.request.body).toEqual({});
    expect(links.request.params.get('fromExtension')).toBe('true');
    expect(links.request.params.get('slides')).toBe('[{"orderId":7,"title":"Step"}]');
    putStatus = 403; // an answer that will not change is left to the confirm
    links.flush([{ url: UPLOAD, slideId: 'sl7', uploadId: 'up7' }]);

    const confirm = await next(`${API}/zarn/z1/sl7/update-slide-by-mux-upload-id`);
    expect(confirm.request.body).toEqual({ uploadId: 'up7' });
    confirm.flush(null);
    await done;

    expect(puts).toHaveLength(1);
    expect(puts[0].url).toBe(UPLOAD);
    expect(puts[0].init.method).toBe('PUT');
    expect(new TextDecoder().decode(puts[0].init.body as ArrayBuffer)).toBe('mp4-bytes');
    // Only the content type: no bearer token, no workspace, even though both are stored.
    expect(puts[0].init.headers).toEqual({ 'content-type': 'video/mp4' });
  });

  it('a video joins its step through the step\'s link and confirm paths', async () => {
    const done = zarns.addVideoToStep('z1', 's3', stepFileOf('v'));
    const link = await next(`${API}/zarn/z1/s3/create-upload-video-link`);
    expect(link.request.body).toEqual({});
    link.flush({ url: UPLOAD, uploadId: 'up3' });
    const confirm = await next(`${API}/zarn/z1/s3/update-slide-by-mux-upload-id`);
    expect(puts.map((put) => put.url)).toEqual([UPLOAD]);
    confirm.flush(null);
    await done;
  });

  it('fails before any upload when the slides answer has no link, and when the store is unreachable', async () => {
    const empty = zarns.addVideoSlideToZarn({ slide: 1, zarnId: 'z1', video: stepFileOf('v') });
    (await next(`${API}/zarn/z1/upload-video-links`)).flush([]);
    await expect(empty).rejects.toThrow();
    expect(puts).toEqual([]);

    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.stubGlobal('fetch', () => Promise.reject(new TypeError('Failed to fetch')));
    const unreachable = zarns.addVideoToStep('z1', 's1', stepFileOf('v'));
    unreachable.catch(() => undefined);
    (await next(`${API}/zarn/z1/s1/create-upload-video-link`)).flush({ url: UPLOAD, uploadId: 'u' });
    await vi.advanceTimersByTimeAsync(OUTAGE_ALLOWANCE_MS);
    await expect(unreachable).rejects.toThrow('Failed to fetch');
    vi.useRealTimers();
  });

  it('each request of an upload is tried again on its own, so what landed is not sent twice', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const statuses = [503, 200];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      puts.push({ url, init });
      if (puts.length === 1) throw new TypeError('Failed to fetch'); // the connection dropped
      return new Response(null, { status: statuses.shift() ?? 200 });
    });
    const done = zarns.addVideoToStep('z1', 's3', stepFileOf('v'));
    const link = `${API}/zarn/z1/s3/create-upload-video-link`;
    const confirm = `${API}/zarn/z1/s3/update-slide-by-mux-upload-id`;
    (await next(link)).flush(null, { status: 502, statusText: 'Bad Gateway' });
    await vi.advanceTimersByTimeAsync(500);
    (await next(link)).flush({ url: UPLOAD, uploadId: 'up3' });
    await vi.advanceTimersByTimeAsync(500 + 1000); // a dropped PUT, then one answered 503
    (await next(confirm)).flush(null, { status: 429, statusText: 'Too Many Requests' });
    await vi.advanceTimersByTimeAsync(500);
    (await next(confirm)).flush(null);
    await done;
    expect(puts.map((put) => put.url)).toEqual([UPLOAD, UPLOAD, UPLOAD]);
    vi.useRealTimers();
  });

  it('a video past one piece goes in ranges; after a lost piece the store says what it has and only the rest is sent', async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const size = 2 * VIDEO_PIECE_BYTES + 10;
    const video = stepFileOf(new Uint8Array(size));
    const ranges: string[] = [];
    // The store keeps a piece and then loses the connection before it answers.
    let stored = 0;
    let dropNext = false;
    vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => {
      const range = (init.headers as Record<string, string>)['content-range'];
      ranges.push(range);
      const piece = /^bytes (\d+)-(\d+)\//.exec(range);
      if (piece) stored = Math.max(stored, Number(piece[2]) + 1);
      if (piece && Number(piece[1]) === VIDEO_PIECE_BYTES && !dropNext) {
        dropNext = true;
        throw new TypeError('Failed to fetch');
      }
      if (stored === size) return new Response(null, { status: 200 });
      return new Response(null, { status: 308, headers: stored ? { range: `bytes=0-${stored - 1}` } : {} });
    });
    const done = zarns.addVideoToStep('z1', 's3', video);
    (await next(`${API}/zarn/z1/s3/create-upload-video-link`)).flush({ url: UPLOAD, uploadId: 'up3' });
    await vi.advanceTimersByTimeAsync(500);
    (await next(`${API}/zarn/z1/s3/update-slide-by-mux-upload-id`)).flush(null);
    await done;
    const P = VIDEO_PIECE_BYTES;
    expect(ranges).toEqual([
      `bytes 0-${P - 1}/${size}`,
      `bytes ${P}-${2 * P - 1}/${size}`, // kept, its answer lost
      `bytes */${size}`,
      `bytes ${2 * P}-${size - 1}/${size}`,
    ]);
    expect(video.reads).toEqual([
      [0, P],
      [P, 2 * P],
      [2 * P, size],
    ]);
    vi.useRealTimers();
  });

  it('finish and delete complete only once the service has answered', async () => {
    let finished = false;
    const finish = zarns.finalizeZarn('z1').then(() => (finished = true));
    const finishRequest = await next(`${API}/zarn/z1/finish`);
    expect([finishRequest.request.method, finishRequest.request.body]).toEqual(['POST', {}]);
    await Promise.resolve();
    expect(finished).toBe(false);
    finishRequest.flush(null);
    await finish;

    const cancel = zarns.cancelZarn('z1');
    const deleteRequest = await next(`${API}/zarn/z1`);
    expect(deleteRequest.request.method).toBe('DELETE');
    deleteRequest.flush(null, { status: 404, statusText: 'Not Found' });
    await expect(cancel).rejects.toMatchObject({ status: 404 });
  });
});

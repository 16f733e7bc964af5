import { ApiClient } from './client';
import { baseUrlOf, currentApiEnvironment } from './environment';

export const apiClient = new ApiClient(baseUrlOf(currentApiEnvironment()));
export { apiRoutes } from './routes';
export { ApiError, errorStatus, errorMessage } from './errors';
